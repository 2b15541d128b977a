/*
 * Refuses a folder as a root when the general rule does, or when a spelling of it lies in a system
 * tree or in a hidden folder of the home. Otherwise the general rule's answer is returned
 * unchanged.
 */
#include "sessions/SessionRoots.h"

#include "platform/os/Folders.h"
#include "platform/os/Paths.h"

namespace SessionRoots {

bool isPrivateOrSystem(const std::string& folder, const std::string& home) {
  // The other platform's mount parent, in session files written there.
  if (folder == "/Volumes") return true;
  static const char* const systemTrees[] = {"/usr",     "/bin",       "/sbin",      "/lib",      "/lib32",
                                            "/lib64",   "/libx32",    "/snap",      "/root",     "/var/lib",
                                            "/var/log", "/var/spool", "/var/cache", "/var/mail", "/var/backups"};
  // A home inside one of these trees stays usable: with home "/root", "/root/Music" is not refused
  // here.
  for (const char* tree : systemTrees)
    if (AllowedRoots::isResolvedPathInside(folder, tree) && !AllowedRoots::isResolvedPathInside(folder, home))
      return true;
  // With home "/home/u", "/home/u/.ssh" matches and so does what lies below it; the slash test
  // keeps "/home/u2/.x" from matching.
  if (folder.size() > home.size() + 2 && folder.compare(0, home.size(), home) == 0 && folder[home.size()] == '/' &&
      folder[home.size() + 1] == '.')
    return true;
  return false;
}

Status status(const std::string& folder) {
  Status base = AllowedRoots::sessionRootStatus(folder);
  if (base.kind == Status::Kind::rejected) return base;
  // The resolved spelling is tested too, so a link that leads into a hidden folder is refused.
  std::vector<std::string> spellings = {Paths::standardized(folder)};
  if (auto real = Paths::resolved(folder)) spellings.push_back(*real);
  std::vector<std::string> homes = {Paths::standardized(Folders::home())};
  if (auto real = Paths::resolved(homes[0])) homes.push_back(*real);
  for (const auto& path : spellings)
    for (const auto& home : homes)
      if (isPrivateOrSystem(path, home)) return {Status::Kind::rejected, "too broad a root"};
  return base;
}

}  // namespace SessionRoots
