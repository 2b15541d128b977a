#include "platform/files/StateLock.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Without blocking: a named pipe or a device in the file's place must not hold the launch.
int openLockFile(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
}

bool isRegularDescriptor(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Takes a folder, a link or anything else that is not a regular file out of the lock file's place. Launches that do
// this at once take turns on a lock of the folder around it, so none removes the file another one has just made.
std::optional<std::string> clearPlace(const std::string& path) {
  const std::string folder = Paths::parent(path), name = Paths::lastComponent(path);
  auto failed = [&](const char* doing, int code) {
    return path + " is not a file and could not be " + doing + ": " + std::strerror(code);
  };
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failed("replaced", errno);
  std::optional<std::string> failure;
  struct stat st {};
  if (flock(dir, LOCK_EX) != 0) {
    failure = failed("replaced", errno);
  } else if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) failure = failed("replaced", errno);
  } else if (S_ISLNK(st.st_mode)) {
    if (unlinkat(dir, name.c_str(), 0) != 0) failure = failed("removed", errno);
  } else if (!S_ISREG(st.st_mode)) {
    std::string aside = name + ".moved-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    if (renameat(dir, name.c_str(), dir, aside.c_str()) != 0) failure = failed("moved aside", errno);
  }
  close(dir);
  return failure;
}

}  // namespace

StateLock::~StateLock() {
  // The record goes first: a reader that finds the file empty knows nobody holds it.
  [[maybe_unused]] int cleared = ftruncate(fd_, 0);
  close(fd_);
}

std::unique_ptr<StateLock> StateLock::tryAcquire(const std::string& path, std::string* error) {
  if (error) error->clear();
  FileIO::createDirectories(Paths::parent(path), 0700)
      .ignore("opening the lock file below reports a folder that is missing");
  int fd = openLockFile(path);
  // A pipe or a device opens but takes no record; a socket does not open at all.
  const bool notAFile = fd < 0 ? (errno == EISDIR || errno == ELOOP || errno == ENXIO) : !isRegularDescriptor(fd);
  if (notAFile) {
    if (fd >= 0) close(fd);
    if (auto failure = clearPlace(path)) {
      if (error) *error = *failure;
      return nullptr;
    }
    fd = openLockFile(path);
    if (fd >= 0 && !isRegularDescriptor(fd)) {
      close(fd);
      if (error) *error = path + " is not a file";
      return nullptr;
    }
  }
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    close(fd);
    if (error && code != EWOULDBLOCK) *error = std::strerror(code);
    return nullptr;
  }
  return std::unique_ptr<StateLock>(new StateLock(path, fd));
}

bool StateLock::publish(const std::string& record) {
  // Readers open the file afresh, so an in-place rewrite is what they see; the lock file itself
  // must stay the same inode or the lock would no longer guard it.
  if (ftruncate(fd_, 0) != 0) return false;
  size_t done = 0;
  while (done < record.size()) {
    ssize_t n = pwrite(fd_, record.data() + done, record.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return fsync(fd_) == 0;
}

std::optional<std::string> StateLock::readRecord(const std::string& path) { return FileIO::read(path); }
