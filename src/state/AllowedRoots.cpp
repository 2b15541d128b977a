#include "state/AllowedRoots.h"

#include "platform/os/FileIO.h"
#include "platform/os/Folders.h"
#include "platform/os/Paths.h"

void AllowedRoots::add(const std::string& folder) {
  std::string standard = Paths::standardized(folder);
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

AllowedRoots::SessionRootStatus AllowedRoots::sessionRootStatus(const std::string& folder) {
  using Kind = SessionRootStatus::Kind;
  std::string path = Paths::standardized(folder);
  if (path.empty() || path[0] != '/') return {Kind::rejected, "not an absolute file path"};
  std::string home = Paths::standardized(Folders::home());
  // Mount parents stand where the other platform has "/Volumes".
  for (const std::string& broad : {std::string("/"), std::string("/media"), std::string("/run/media"),
                                   std::string("/mnt"), home, Paths::join(home, "Library")}) {
    if (path == broad) return {Kind::rejected, "too broad a root"};
  }
  if (!FileIO::exists(path)) return {Kind::offline, "does not exist (volume not mounted or folder removed)"};
  if (FileIO::isDirectory(path)) return {Kind::usable, ""};
  return {Kind::rejected, "not a directory"};
}
