/*
 * Answers questions about a path from stat, a folder scan and the process's user id, and sets
 * permission bits; the calls share no state.
 */
#include "platform/files/FileStatus.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

namespace FileStatus {

std::optional<int64_t> device(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return int64_t(st.st_dev);
}

Listing listing(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return Listing::unlistable;
  // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    // One visible name settles the answer, so the scan stops there.
    if (entry->d_name[0] != '.') {
      ::closedir(dir);
      return Listing::hasEntries;
    }
  }
  int error = errno;
  ::closedir(dir);
  return error != 0 ? Listing::unlistable : Listing::empty;
}

}  // namespace FileStatus

#include <unistd.h>

namespace FileStatus {

bool setPermissions(const std::string& path, unsigned mode) { return ::chmod(path.c_str(), mode_t(mode)) == 0; }

bool isSuperuser() { return ::geteuid() == 0; }

}  // namespace FileStatus
