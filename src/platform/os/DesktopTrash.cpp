#include "platform/os/DesktopTrash.h"

#include "platform/os/Folders.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <set>

namespace DesktopTrash {

namespace {

std::string uriEscaped(const std::string& path) {
  char* escaped = g_uri_escape_string(path.c_str(), "/", FALSE);
  std::string out = escaped ? escaped : path;
  g_free(escaped);
  return out;
}

std::string homeTrash() { return Folders::dataHome() + "/Trash"; }

std::set<std::string> infoNames() {
  std::set<std::string> names;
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
    if (before.count(name) || name.size() <= 10 || name.compare(name.size() - 10, 10, ".trashinfo") != 0) continue;
    std::ifstream info(homeTrash() + "/info/" + name);
    std::string line;
    while (std::getline(info, line)) {
      if (line != wanted && line != plain) continue;
      std::string file = homeTrash() + "/files/" + name.substr(0, name.size() - 10);
      if (std::filesystem::exists(std::filesystem::symlink_status(file))) return file;
    }
  }
  return std::nullopt;
}

}  // namespace

Result moveToTrash(const std::string& path) {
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
    flags |= FS_IMMUTABLE_FL;
    set = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return set;
}

}  // namespace DesktopTrash
