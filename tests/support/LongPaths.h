#pragma once
// Folder trees whose paths are longer than libraries and the kernel take in one piece.
#include "platform/files/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

namespace LongPaths {

// Nested folders of 200-byte names under `base` until the path is at least `bytes` long.
inline std::string makeDeepFolder(const std::string& base, size_t bytes) {
  std::string path = base;
  int dirfd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const std::string name(200, 'd');
  while (dirfd >= 0 && path.size() < bytes) {
    ::mkdirat(dirfd, name.c_str(), 0700);
    int next = ::openat(dirfd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(dirfd);
    dirfd = next;
    path += "/" + name;
  }
  if (dirfd >= 0) ::close(dirfd);
  return path;
}

// Moves a file into a folder whose path may be of any length; true on success.
inline bool moveInto(const std::string& file, const std::string& folder, const std::string& name) {
  int dirfd = FileIO::openPath(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return false;
  bool ok = ::renameat(AT_FDCWD, file.c_str(), dirfd, name.c_str()) == 0;
  ::close(dirfd);
  return ok;
}

}  // namespace LongPaths
