#include "state/RootPolicy.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "state/AllowedRoots.h"

#include <sys/stat.h>

namespace RootPolicy {

namespace {

bool isInside(const std::string& path, const std::string& root) {
  return AllowedRoots::isResolvedPathInside(path, root);
}

// The folder as written and as the file system resolves it: a link to "/" or to the home folder
// is refused like the folder itself.
std::vector<std::string> spellingsOf(const std::string& standard, const Facts& facts) {
  std::vector<std::string> spellings = {standard};
  if (facts.resolved && *facts.resolved != standard) spellings.push_back(*facts.resolved);
  return spellings;
}

bool anyPrivateOrSystem(const std::vector<std::string>& spellings, const Places& places) {
  for (const auto& path : spellings)
    for (const auto& home : places.homes)
      if (isPrivateOrSystem(path, home)) return true;
  return false;
}

void addResolved(std::vector<std::string>& list) {
  auto count = list.size();
  for (size_t i = 0; i < count; ++i)
    if (auto real = Paths::resolved(list[i]); real && *real != list[i]) list.push_back(*real);
}

}  // namespace

Status decide(const std::string& folder, const Facts& facts, const Places& places) {
  using Kind = Status::Kind;
  std::string path = Paths::standardized(folder);
  if (path.empty() || path[0] != '/') return {Kind::rejected, "not an absolute file path"};
  if (isTooBroad(path, facts, places) || anyPrivateOrSystem(spellingsOf(path, facts), places))
    return {Kind::rejected, "too broad a root"};
  if (!facts.exists) return {Kind::offline, "does not exist (volume not mounted or folder removed)"};
  if (facts.isDirectory) return {Kind::usable, ""};
  return {Kind::rejected, "not a directory"};
}

Status status(const std::string& folder) {
  std::string path = Paths::standardized(folder);
  if (path.empty() || path[0] != '/') return decide(folder, {}, {});
  return decide(path, factsOf(path), places());
}

bool isTooBroad(const std::string& folder, const Facts& facts, const Places& places) {
  // Anyone could put there what the page would then be allowed to open.
  if (facts.sharedScratch) return true;
  for (const auto& path : spellingsOf(Paths::standardized(folder), facts))
    for (const auto& home : places.homes)
      if (isTooBroadPath(path, home, places.ownFolders)) return true;
  return false;
}

Facts factsOf(const std::string& folder) {
  Facts facts;
  facts.resolved = Paths::resolved(folder);
  facts.exists = FileIO::exists(folder);
  facts.isDirectory = FileIO::isDirectory(folder);
  struct stat info {};
  facts.sharedScratch = ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) &&
                        (info.st_mode & S_IWOTH);
  return facts;
}

Places places() {
  Places places;
  places.homes = {Paths::standardized(Folders::home())};
  places.ownFolders = {Paths::standardized(Folders::supportFolder()),
                       Paths::standardized(Paths::join(Folders::configHome(), "QUENDRAL/TAMBRELIX"))};
  addResolved(places.homes);
  addResolved(places.ownFolders);
  return places;
}

bool isTooBroadPath(const std::string& folder, const std::string& home, const std::vector<std::string>& ownFolders) {
  // Mount parents stand where the other platform has "/Volumes".
  static const char* const exact[] = {"/",    "/media", "/run/media", "/mnt",    "/home", "/root", "/usr",
                                      "/var", "/opt",   "/srv",       "/run",    "/tmp",  "/bin",  "/sbin",
                                      "/lib", "/lib32", "/lib64",     "/libx32", "/snap"};
  // System folders whose every subfolder is refused too.
  static const char* const whole[] = {"/etc", "/boot", "/dev", "/proc", "/sys"};
  for (const char* broad : exact)
    if (folder == broad) return true;
  for (const char* system : whole)
    if (isInside(folder, system)) return true;
  // The home folder and everything above it, down to "/".
  if (isInside(home, folder) || folder == Paths::join(home, "Library")) return true;
  for (const auto& own : ownFolders)
    if (isInside(own, folder) || isInside(folder, own)) return true;
  return false;
}

bool isPrivateOrSystem(const std::string& folder, const std::string& home) {
  // The other platform's mount parent, in session files written there.
  if (folder == "/Volumes") return true;
  static const char* const systemTrees[] = {"/usr",     "/bin",       "/sbin",      "/lib",      "/lib32",
                                            "/lib64",   "/libx32",    "/snap",      "/root",     "/var/lib",
                                            "/var/log", "/var/spool", "/var/cache", "/var/mail", "/var/backups"};
  for (const char* tree : systemTrees)
    if (isInside(folder, tree) && !isInside(folder, home)) return true;
  return folder.size() > home.size() + 2 && folder.compare(0, home.size(), home) == 0 && folder[home.size()] == '/' &&
         folder[home.size() + 1] == '.';
}

}  // namespace RootPolicy
