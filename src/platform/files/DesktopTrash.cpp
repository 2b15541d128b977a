/*
 * Moves a file to the desktop's Trash and clears or sets the immutable flag through the inode flag
 * ioctls. moveToTrash hands a path of ordinary length to GIO, then finds the trashed file by
 * comparing the names in the home Trash's info folder from before and after the call. A longer
 * path goes to moveLongPathToTrash, which writes the info entry and renames the file itself.
 * Failures come back as text in Result::error; a Result without one means the file was moved, even
 * when trashedPath is empty.
 */
#include "platform/files/DesktopTrash.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

namespace DesktopTrash {

namespace {

std::string uriEscaped(const std::string& path) {
  // Slashes are kept and non-ASCII bytes are escaped: "/home/a b" becomes "/home/a%20b".
  char* escaped = g_uri_escape_string(path.c_str(), "/", FALSE);
  std::string out = escaped ? escaped : path;
  g_free(escaped);
  return out;
}

std::string homeTrash() { return Folders::dataHome() + "/Trash"; }

std::set<std::string> infoNames() {
  std::set<std::string> names;
  // A Trash that does not exist yet gives an empty set, so whatever entry is found later counts as
  // new.
  if (DIR* dir = opendir((homeTrash() + "/info").c_str())) {
    while (dirent* entry = readdir(dir)) names.insert(entry->d_name);
    closedir(dir);
  }
  return names;
}

// The entry of the home Trash that appeared since `before` and names `path` as its origin.
// Deletion dates have whole seconds only, so the new entry is told by its absence before.
std::optional<std::string> newEntryFor(const std::string& path, const std::set<std::string>& before) {
  std::string wanted = "Path=" + uriEscaped(path), plain = "Path=" + path;
  for (const auto& name : infoNames()) {
    // The suffix has 10 characters: "a.txt.trashinfo" passes and stands for "files/a.txt", while
    // "." and ".." are too short.
    if (before.count(name) || name.size() <= 10 || name.compare(name.size() - 10, 10, ".trashinfo") != 0) continue;
    std::ifstream info(homeTrash() + "/info/" + name);
    std::string line;
    while (std::getline(info, line)) {
      if (line != wanted && line != plain) continue;
      std::string file = homeTrash() + "/files/" + name.substr(0, name.size() - 10);
      // symlink_status does not follow links, so a trashed link whose target is gone still counts
      // as present.
      if (std::filesystem::exists(std::filesystem::symlink_status(file))) return file;
    }
  }
  return std::nullopt;
}

std::optional<dev_t> deviceOf(const std::string& path, bool follow) {
  // O_PATH needs no read permission on the file itself, and together with O_NOFOLLOW it yields a
  // link rather than its target.
  int fd = FileIO::openPath(path, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::nullopt;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  ::close(fd);
  return ok ? std::optional<dev_t>(info.st_dev) : std::nullopt;
}

std::string deletionDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// GIO takes only paths the kernel takes in one piece; a longer one goes to the home Trash the
// way the Trash's own rules put it there: a new info entry made exclusively, then the file.
Result moveLongPathToTrash(const std::string& path) {
  auto fileDevice = deviceOf(path, false);
  if (!fileDevice) return {std::nullopt, std::string(strerror(errno))};
  std::string files = homeTrash() + "/files", info = homeTrash() + "/info";
  if (auto failure = FileIO::createDirectories(files, 0700)) return {std::nullopt, *failure};
  if (auto failure = FileIO::createDirectories(info, 0700)) return {std::nullopt, *failure};
  // A rename cannot cross file systems, so the devices are compared before an info entry is made.
  if (deviceOf(files, true) != fileDevice) return {std::nullopt, "The file is on another volume than the Trash."};
  // Room for ".trashinfo" and a number within a file name's 255 bytes.
  std::string base = Paths::prefixWithinBytes(Paths::lastComponent(path), 236);
  std::string entry = "[Trash Info]\nPath=" + uriEscaped(path) + "\nDeletionDate=" + deletionDate() + "\n";
  for (int n = 1; n <= 1000; ++n) {
    // The names run base, base.2 ... base.1000; 236 bytes, 5 for ".1000" and 10 for ".trashinfo"
    // make at most 251.
    std::string name = n == 1 ? base : base + "." + std::to_string(n);
    std::string infoPath = info + "/" + name + ".trashinfo";
    // O_EXCL claims the name: when two processes trash files of the same name, only one gets this
    // entry and the other moves on to the next number.
    int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return {std::nullopt, std::string(strerror(errno))};
    // The entry is synced before the file moves, so the record of where the file came from is
    // there first.
    bool written = ::write(fd, entry.data(), entry.size()) == ssize_t(entry.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // Holds the failure, so it is empty when the rename succeeded.
    auto moved = written ? FileIO::renameNoReplace(path, files + "/" + name) : FileIO::Failure("could not write");
    // A file of that name already in the Trash without an info entry: the next name.
    if (moved && FileIO::existsNoFollow(files + "/" + name)) {
      ::unlink(infoPath.c_str());
      continue;
    }
    if (moved) {
      ::unlink(infoPath.c_str());
      return {std::nullopt, *moved};
    }
    return {files + "/" + name, std::nullopt};
  }
  return {std::nullopt, "The Trash has too many files of that name."};
}

}  // namespace

Result moveToTrash(const std::string& path) {
  // PATH_MAX counts the terminating null: with its Linux value of 4096, a path of 4095 bytes still
  // goes to GIO.
  if (path.size() >= PATH_MAX) return moveLongPathToTrash(path);
  // Must be taken before the file is trashed, or the new entry could not be told from older ones
  // with the same origin.
  auto before = infoNames();
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (!ok) {
    Result result;
    result.error = error ? error->message : "The file couldn't be moved to the Trash.";
    if (error) g_error_free(error);
    return result;
  }
  return Result{newEntryFor(path, before), std::nullopt};
}

bool clearImmutable(const std::string& path) {
  // O_NONBLOCK keeps a FIFO without a writer from holding up the open.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool cleared = false;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
    flags &= ~FS_IMMUTABLE_FL;
    cleared = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return cleared;
}

bool setImmutable(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool set = false;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    // The flags are read first and written back whole, so the file's other flags survive; a file
    // already locked also gives true.
    flags |= FS_IMMUTABLE_FL;
    set = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return set;
}

}  // namespace DesktopTrash
