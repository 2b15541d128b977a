/*
 * Decides whether a folder may be a root by comparing its path, and what the disk says of it, with
 * the user's home and the application's own folders. status, sessionFileStatus and the functions
 * made by statusesNamedBy go through statusNamedBy, which gathers the facts and hands them to
 * decide and refusal. Those run the path tests at the end over the written and resolved spellings
 * of folder and home. The tests compare absolute, standardised paths, so that form is checked
 * before the disk is asked.
 */
#include "state/RootPolicy.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/queues/MainThreadGuard.h"
#include "state/AllowedRoots.h"

#include <sys/stat.h>

#include <memory>

namespace RootPolicy {

namespace {

// The inner path comes first: isInside(home, folder) asks whether folder holds home. Swapping the
// arguments turns "lies in" into "holds", and several tests below need both.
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

// One match is enough, so two spellings of the folder and two of the home mean up to four tests.
// With no homes the answer is false.
bool anySpelling(const std::vector<std::string>& spellings, const Places& places,
                 bool (*test)(const std::string& folder, const std::string& home)) {
  for (const auto& path : spellings)
    for (const auto& home : places.homes)
      if (test(path, home)) return true;
  return false;
}

void addResolved(std::vector<std::string>& list) {
  // The count is taken first because the list grows during the loop; the added entries are already
  // resolved and need no second look.
  auto count = list.size();
  for (size_t i = 0; i < count; ++i)
    if (auto real = Paths::resolved(list[i]); real && *real != list[i]) list.push_back(*real);
}

}  // namespace

std::optional<std::string> refusal(const std::string& folder, const Facts& facts, const Places& places, Namer namer) {
  std::string path = Paths::standardized(folder);
  if (path.empty() || path[0] != '/') return notAbsoluteMessage;
  if (isTooBroad(path, facts, places)) return tooBroadMessage;
  const auto spellings = spellingsOf(path, facts);
  if (anySpelling(spellings, places, isPrivate)) return privateMessage;
  // Shares its message with the too-broad case. The private test comes first, so ".ssh" in the
  // home folder, which is hidden too, is reported as private.
  if (namer == Namer::sessionFile && anySpelling(spellings, places, isHiddenOrSystem)) return tooBroadMessage;
  return std::nullopt;
}

Status decide(const std::string& folder, const Facts& facts, const Places& places, Namer namer) {
  using Kind = Status::Kind;
  // A refused folder is rejected even when nothing is there, so offline is left for folders that
  // could be used once they are back.
  if (auto refused = refusal(folder, facts, places, namer)) return {Kind::rejected, *refused};
  if (!facts.exists) return {Kind::offline, "does not exist (volume not mounted or folder removed)"};
  if (facts.isDirectory) return {Kind::usable, ""};
  return {Kind::rejected, "not a directory"};
}

namespace {

Status statusNamedBy(const std::string& folder, Namer namer, const Places& known) {
  std::string path = Paths::standardized(folder);
  // Empty facts and places are enough here: refusal returns at its absolute-path check before it
  // reads them, and the disk is not asked.
  if (path.empty() || path[0] != '/') return decide(folder, {}, {}, namer);
  return decide(path, factsOf(path), known, namer);
}

}  // namespace

Status status(const std::string& folder) { return statusNamedBy(folder, Namer::user, places()); }

Status sessionFileStatus(const std::string& folder) { return statusNamedBy(folder, Namer::sessionFile, places()); }

StatusOf statusesNamedBy(Namer namer) {
  // Made for a list of folders, each of which the status asks the disk about.
  MainThreadGuard::check("disk checks of every folder of a list");
  // Copies of the returned function share this one constant object, which lives as long as the
  // last of them. The facts of a folder are still read at each call.
  auto known = std::make_shared<const Places>(places());
  return [known, namer](const std::string& folder) { return statusNamedBy(folder, namer, *known); };
}

std::optional<std::string> refusal(const std::string& folder) {
  std::string path = Paths::standardized(folder);
  // Checked before factsOf, which would otherwise look up a relative path from the current folder.
  if (path.empty() || path[0] != '/') return notAbsoluteMessage;
  return refusal(path, factsOf(path), places(), Namer::user);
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
  // stat follows links, so a link to such a folder counts too. Both bits are needed: mode 1777 is
  // shared scratch, 0777 and 1755 are not. When stat fails the flag stays false.
  facts.sharedScratch = ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) &&
                        (info.st_mode & S_IWOTH);
  return facts;
}

Places places() {
  Places places;
  places.homes = {Paths::standardized(Folders::home())};
  places.ownFolders = {Paths::standardized(Folders::supportFolder()),
                       Paths::standardized(Paths::join(Folders::configHome(), "QUENDRAL/TAMBRELIX"))};
  // If /home/u is a link to /data/u, both spellings are listed, and a candidate written as /data/u
  // is still recognised as the home folder.
  addResolved(places.homes);
  addResolved(places.ownFolders);
  return places;
}

bool isTooBroadPath(const std::string& folder, const std::string& home, const std::vector<std::string>& ownFolders) {
  // Mount parents: "/Volumes" in session files written on the other platform.
  static const char* const exact[] = {"/", "/Volumes", "/media", "/run/media", "/mnt"};
  // Kernel file systems: a scan of them never ends or blocks on a device.
  static const char* const kernel[] = {"/proc", "/sys", "/dev"};
  // Exact matches only: "/mnt" is refused here, while a disk mounted at "/mnt/disk" passes this
  // loop.
  for (const char* broad : exact)
    if (folder == broad) return true;
  for (const char* tree : kernel)
    if (isInside(folder, tree)) return true;
  // The home folder and everything above it, down to "/".
  if (isInside(home, folder) || folder == Paths::join(home, "Library")) return true;
  // Both directions matter: a folder above would reach down into the application's files, and one
  // below is part of them.
  for (const auto& own : ownFolders)
    if (isInside(own, folder) || isInside(folder, own)) return true;
  return false;
}

bool isPrivate(const std::string& folder, const std::string& home) {
  static const char* const secrets[] = {
      ".ssh",
      ".gnupg",
      ".password-store",
      ".pki",
      ".local/share/keyrings",
      ".local/share/kwalletd",
      ".mozilla",
      ".config/google-chrome",
      ".config/chromium",
      ".config/BraveSoftware",
      ".config/microsoft-edge",
      ".config/vivaldi",
      ".config/opera",
      "snap/firefox",
      "snap/chromium",
      ".var/app/org.mozilla.firefox",
      ".var/app/com.google.Chrome",
      ".var/app/org.chromium.Chromium",
  };
  for (const char* place : secrets) {
    const std::string secret = Paths::join(home, place);
    // A parent is refused for what it holds: ".config" is not in the list but contains
    // ".config/chromium". A sibling such as ".config/other" passes.
    if (isInside(folder, secret) || isInside(secret, folder)) return true;
  }
  return false;
}

// Three lists of different strength: systemRoots match the folder alone, so "/var" is caught but
// "/var/www" is not; wholeTrees cover all below them; systemTrees do so too but spare what lies in
// the home folder. With the home at /root, "/root/music" therefore passes, while "/root" itself is
// caught as a root.
bool isHiddenOrSystem(const std::string& folder, const std::string& home) {
  static const char* const systemRoots[] = {"/home", "/root", "/usr", "/var",   "/opt",   "/srv",    "/run", "/tmp",
                                            "/bin",  "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/snap"};
  static const char* const systemTrees[] = {"/usr",     "/bin",       "/sbin",      "/lib",      "/lib32",
                                            "/lib64",   "/libx32",    "/snap",      "/root",     "/var/lib",
                                            "/var/log", "/var/spool", "/var/cache", "/var/mail", "/var/backups"};
  static const char* const wholeTrees[] = {"/etc", "/boot"};
  for (const char* root : systemRoots)
    if (folder == root) return true;
  for (const char* tree : wholeTrees)
    if (isInside(folder, tree)) return true;
  for (const char* tree : systemTrees)
    if (isInside(folder, tree) && !isInside(folder, home)) return true;
  // Looks at the first name below home. With home "/h/u", "/h/u/.x" and "/h/u/.x/y" match;
  // "/h/u/a/.b" does not, nor does "/h/u2/.x", whose character after the home's length is not a
  // slash.
  return folder.size() > home.size() + 2 && folder.compare(0, home.size(), home) == 0 && folder[home.size()] == '/' &&
         folder[home.size() + 1] == '.';
}

}  // namespace RootPolicy
