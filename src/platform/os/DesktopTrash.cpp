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

namespace DesktopTrash {

namespace {

std::string uriEscaped(const std::string& path) {
  char* escaped = g_uri_escape_string(path.c_str(), "/", FALSE);
  std::string out = escaped ? escaped : path;
  g_free(escaped);
  return out;
}

// The newest entry of the home Trash that came from `path` (its .trashinfo names it).
std::optional<std::string> findInHomeTrash(const std::string& path) {
  std::string trash = Folders::dataHome() + "/Trash";
  DIR* dir = opendir((trash + "/info").c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> found;
  std::string newest;
  std::string wanted = "Path=" + uriEscaped(path), plain = "Path=" + path;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() <= 10 || name.compare(name.size() - 10, 10, ".trashinfo") != 0) continue;
    std::ifstream info(trash + "/info/" + name);
    std::string line, origin, date;
    while (std::getline(info, line)) {
      if (line.rfind("Path=", 0) == 0) origin = line;
      if (line.rfind("DeletionDate=", 0) == 0) date = line;
    }
    if ((origin == wanted || origin == plain) && (!found || date >= newest)) {
      newest = date;
      found = trash + "/files/" + name.substr(0, name.size() - 10);
    }
  }
  closedir(dir);
  if (found && !std::filesystem::exists(std::filesystem::symlink_status(*found))) return std::nullopt;
  return found;
}

}  // namespace

Result moveToTrash(const std::string& path) {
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
  return Result{findInHomeTrash(path), std::nullopt};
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

}  // namespace DesktopTrash
