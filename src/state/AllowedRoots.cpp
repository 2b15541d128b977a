#include "state/AllowedRoots.h"

#include "platform/os/FileIO.h"
#include "platform/os/Folders.h"
#include "platform/os/Paths.h"

#include <sys/stat.h>

namespace {

// A folder everyone may write to that keeps each entry to its owner (/tmp, /var/tmp and their
// kind): anyone could put there what the page would then be allowed to open.
bool isSharedScratch(const std::string& folder) {
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) &&
         (info.st_mode & S_IWOTH);
}

// The folder as written and as the file system resolves it, each against the user's folders in
// both spellings, so a link to "/" or to the home folder is refused like the folder itself.
bool tooBroadHere(const std::string& folder) {
  std::vector<std::string> homes = {Paths::standardized(Folders::home())};
  std::vector<std::string> own = {Paths::standardized(Folders::supportFolder()),
                                  Paths::standardized(Paths::join(Folders::configHome(), "QUENDRAL/TAMBRELIX"))};
  for (auto list : {&homes, &own}) {
    auto count = list->size();
    for (size_t i = 0; i < count; ++i)
      if (auto real = Paths::resolved((*list)[i]); real && *real != (*list)[i]) list->push_back(*real);
  }
  if (isSharedScratch(folder)) return true;
  std::vector<std::string> spellings = {Paths::standardized(folder)};
  if (auto real = Paths::resolved(folder)) spellings.push_back(*real);
  for (const auto& path : spellings)
    for (const auto& home : homes)
      if (AllowedRoots::isTooBroad(path, home, own)) return true;
  return false;
}

}  // namespace

void AllowedRoots::add(const std::string& folder) {
  std::string standard = Paths::standardized(folder);
  if (standard.empty() || standard[0] != '/' || tooBroadHere(standard)) return;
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
  if (tooBroadHere(path)) return {Kind::rejected, "too broad a root"};
  if (!FileIO::exists(path)) return {Kind::offline, "does not exist (volume not mounted or folder removed)"};
  if (FileIO::isDirectory(path)) return {Kind::usable, ""};
  return {Kind::rejected, "not a directory"};
}

bool AllowedRoots::isTooBroad(const std::string& folder, const std::string& home,
                              const std::vector<std::string>& ownFolders) {
  // Mount parents stand where the other platform has "/Volumes".
  static const char* const exact[] = {"/",    "/media", "/run/media", "/mnt",    "/home", "/root", "/usr",
                                      "/var", "/opt",   "/srv",       "/run",    "/tmp",  "/bin",  "/sbin",
                                      "/lib", "/lib32", "/lib64",     "/libx32", "/snap"};
  // System folders whose every subfolder is refused too.
  static const char* const whole[] = {"/etc", "/boot", "/dev", "/proc", "/sys"};
  for (const char* broad : exact)
    if (folder == broad) return true;
  for (const char* system : whole)
    if (isResolvedPathInside(folder, system)) return true;
  // The home folder and everything above it, down to "/".
  if (isResolvedPathInside(home, folder) || folder == Paths::join(home, "Library")) return true;
  for (const auto& own : ownFolders)
    if (isResolvedPathInside(own, folder) || isResolvedPathInside(folder, own)) return true;
  return false;
}
