/*
 * Works out the user's folders from the environment, with fallbacks below home. The music and
 * desktop folders are read from the user-dirs.dirs file in the config folder. Temporary folders
 * lie in one base folder per user, which is created on demand and checked before its path is
 * handed out.
 */
#include "platform/files/Folders.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Folders {
namespace {

// An unset, empty or relative variable gives the fallback.
std::string envOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  // XDG: relative values are invalid and ignored.
  if (value && value[0] == '/') return value;
  return fallback;
}

// Reads "XDG_<NAME>_DIR" from user-dirs.dirs without linking GTK into this file.
std::optional<std::string> userDir(const std::string& key) {
  auto text = FileIO::read(Paths::join(configHome(), "user-dirs.dirs"));
  if (!text) return std::nullopt;
  // For the key MUSIC a line has to begin with XDG_MUSIC_DIR=" exactly, so comments and indented
  // lines are passed over. The first line that matches decides.
  std::string prefix = "XDG_" + key + "_DIR=\"";
  size_t pos = 0;
  while (pos < text->size()) {
    size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind(prefix, 0) != 0) continue;
    std::string value = line.substr(prefix.size());
    if (!value.empty() && value.back() == '"') value.pop_back();
    // "$HOME" is 5 characters, so "$HOME/Music" becomes the home folder followed by "/Music".
    if (value.rfind("$HOME", 0) == 0) value = home() + value.substr(5);
    // By the xdg-user-dirs convention an entry equal to the home folder means it is switched off;
    // the caller then uses its own default.
    if (value.empty() || value[0] != '/' || value == home()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::string home() {
  const char* value = std::getenv("HOME");
  if (value && value[0] == '/') return Paths::standardized(value);
  // Without a usable HOME the password database entry of the real user id decides.
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string dataHome() { return envOr("XDG_DATA_HOME", Paths::join(home(), ".local/share")); }
std::string cacheHome() { return envOr("XDG_CACHE_HOME", Paths::join(home(), ".cache")); }
std::string configHome() { return envOr("XDG_CONFIG_HOME", Paths::join(home(), ".config")); }

std::string runtimeDir() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value && value[0] == '/') return value;
  return temporaryBase().value_or("/tmp");
}

std::string supportFolder() { return Paths::join(dataHome(), "QUENDRAL/TAMBRELIX"); }

// Returns file unchanged; creating the support folder is the side effect callers want before they
// use the path.
std::string preparedSupportFile(std::string file) {
  FileIO::createDirectories(supportFolder()).ignore("loading and saving report a folder that is missing");
  return file;
}
std::string defaultsFile() { return Paths::join(configHome(), "QUENDRAL/TAMBRELIX/defaults.json"); }

std::string musicFolder() { return userDir("MUSIC").value_or(Paths::join(home(), "Music")); }
std::string desktopFolder() { return userDir("DESKTOP").value_or(Paths::join(home(), "Desktop")); }

// Judges attributes already read and does not touch the disk. The link test comes first, so the
// owner and mode are considered only for a real folder.
std::optional<std::string> temporaryBaseProblem(const std::string& base, const BaseStatus& status, unsigned uid) {
  if (status.isSymlink || !status.isDirectory) return "the temporary folder " + base + " is not a real folder";
  if (status.ownerUid != uid) return "the temporary folder " + base + " belongs to another user";
  // The mask covers the group and other bits: 0700 passes, while 0750 leaves 050 and is refused.
  if ((status.mode & 077) != 0) return "the temporary folder " + base + " is open to other users";
  return std::nullopt;
}

std::optional<std::string> temporaryBase(std::string* error) { return temporaryBaseIn(envOr("TMPDIR", "/tmp"), error); }

std::optional<std::string> temporaryBaseIn(const std::string& tmp, std::string* error) {
  std::string base = Paths::join(Paths::standardized(tmp), "TAMBRELIX-" + std::to_string(getuid()));
  // The shared temporary folder is usually writable by other users, so the name may already exist;
  // EEXIST is therefore accepted and the checks below decide.
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = std::strerror(errno);
    return std::nullopt;
  }
  struct stat st;
  // lstat, because stat would describe a link's target and hide the link.
  if (::lstat(base.c_str(), &st) != 0) {
    if (error) *error = std::strerror(errno);
    return std::nullopt;
  }
  BaseStatus status;
  status.isSymlink = S_ISLNK(st.st_mode);
  status.isDirectory = S_ISDIR(st.st_mode);
  status.ownerUid = st.st_uid;
  status.mode = st.st_mode & 07777;
  if (auto problem = temporaryBaseProblem(base, status, getuid())) {
    if (error) *error = *problem;
    return std::nullopt;
  }
  return base;
}

std::optional<std::string> temporaryFolder(const std::string& name, std::string* error) {
  auto base = temporaryBase(error);
  if (!base) return std::nullopt;
  std::string folder = Paths::join(*base, name);
  // createDirectories accepts a link to a folder as a folder, so links are refused before it is
  // called.
  if (FileIO::isSymlink(folder)) {
    if (error) *error = folder + " is a symbolic link";
    return std::nullopt;
  }
  if (auto failure = FileIO::createDirectories(folder, 0700)) {
    if (error) *error = *failure;
    return std::nullopt;
  }
  return folder;
}

}  // namespace Folders
