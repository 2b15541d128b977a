#include "state/AllowedRoots.h"

#include "platform/files/Paths.h"
#include "state/RootPolicy.h"

void AllowedRoots::add(const std::string& folder) {
  std::string standard = Paths::standardized(folder);
  if (standard.empty() || standard[0] != '/' ||
      RootPolicy::isTooBroad(standard, RootPolicy::factsOf(standard), RootPolicy::places()))
    return;
  std::lock_guard lock(mutex_);
  for (const auto& root : roots_) {
    if (root == standard) return;
  }
  roots_.push_back(standard);
}

bool AllowedRoots::isAllowed(const std::string& path) const {
  auto resolvedPath = Paths::resolved(path);
  if (!resolvedPath) return false;
  std::lock_guard lock(mutex_);
  for (const auto& root : roots_) {
    auto resolvedRoot = Paths::resolved(root);
    if (resolvedRoot && isResolvedPathInside(*resolvedPath, *resolvedRoot)) return true;
  }
  return false;
}

void AllowedRoots::remove(const std::string& folder) {
  std::string standard = Paths::standardized(folder);
  auto real = Paths::resolved(standard);
  std::lock_guard lock(mutex_);
  std::erase_if(roots_, [&](const std::string& root) {
    if (root == standard) return true;
    auto rootReal = Paths::resolved(root);
    return real && rootReal && *real == *rootReal;
  });
}

std::vector<std::string> AllowedRoots::roots() const {
  std::lock_guard lock(mutex_);
  return roots_;
}

bool AllowedRoots::isPath(const std::string& path, const std::string& root) {
  auto resolvedPath = Paths::resolved(path);
  auto resolvedRoot = Paths::resolved(root);
  return resolvedPath && resolvedRoot && isResolvedPathInside(*resolvedPath, *resolvedRoot);
}

bool AllowedRoots::isResolvedPathInside(const std::string& path, const std::string& root) {
  if (path == root) return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}
