/*
 * Keeps the folder roots in one vector behind a mutex and decides whether a path lies in one of
 * them. Folders enter through add, or in two steps through admissible and addAdmitted, which moves
 * the disk work ahead of the lock and off the calling thread. Both ways use the same admission
 * test, and addAdmitted does not repeat it, so hand it only what admissible returned. Lookups
 * resolve path and root first and end in isResolvedPathInside, a plain text comparison.
 */
#include "state/AllowedRoots.h"

#include "platform/files/Paths.h"
#include "platform/queues/MainThreadGuard.h"
#include "state/RootPolicy.h"

#include <unordered_set>

namespace {

// The folder as a root keeps it, or none when it cannot be one.
std::optional<std::string> admittedForm(const std::string& folder, const RootPolicy::Places& places) {
  std::string standard = Paths::standardized(folder);
  if (standard.empty() || standard[0] != '/' || RootPolicy::isTooBroad(standard, RootPolicy::factsOf(standard), places))
    return std::nullopt;
  return standard;
}

}  // namespace

void AllowedRoots::add(const std::string& folder) {
  if (auto standard = admittedForm(folder, RootPolicy::places())) addAdmitted({*standard});
}

std::vector<std::string> AllowedRoots::admissible(const std::vector<std::string>& folders) {
  MainThreadGuard::check("disk checks of every folder of a list");
  // Fetched once, so the whole list is judged against the same places.
  const auto places = RootPolicy::places();
  std::vector<std::string> out;
  for (const auto& folder : folders)
    if (auto standard = admittedForm(folder, places)) out.push_back(std::move(*standard));
  return out;
}

void AllowedRoots::addAdmitted(const std::vector<std::string>& standardized) {
  std::lock_guard lock(mutex_);
  // The set grows with each insert below, so a folder that occurs twice in the argument is also
  // added just once, and the order of roots_ is kept.
  std::unordered_set<std::string> listed(roots_.begin(), roots_.end());
  for (const auto& root : standardized)
    if (listed.insert(root).second) roots_.push_back(root);
}

bool AllowedRoots::isAllowed(const std::string& path) const {
  auto resolvedPath = Paths::resolved(path);
  if (!resolvedPath) return false;
  const std::string written = Paths::standardized(path);
  // This only picks which roots to try first; a path is let in by holds alone, which compares the
  // resolved forms.
  auto named = [&](const std::string& root) {
    return isResolvedPathInside(written, root) || isResolvedPathInside(*resolvedPath, root);
  };
  auto holds = [&](const std::string& root) {
    auto resolvedRoot = Paths::resolved(root);
    return resolvedRoot && isResolvedPathInside(*resolvedPath, *resolvedRoot);
  };
  std::lock_guard lock(mutex_);
  // The roots the path lies in as written are asked first: the disk is asked of every root only
  // for a path none of them holds, so a message's check does not grow with the folders.
  for (const auto& root : roots_)
    if (named(root) && holds(root)) return true;
  for (const auto& root : roots_)
    if (!named(root) && holds(root)) return true;
  return false;
}

void AllowedRoots::remove(const std::string& folder) {
  std::string standard = Paths::standardized(folder);
  // Both may be none, for instance when the folder is gone from the disk; the root is then still
  // removed by its standardised text.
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
  // The character after the root must be a slash: for root "/a/b" the path "/a/b/c" is inside,
  // while "/a/bc" has 'c' at index 4 and is not.
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}
