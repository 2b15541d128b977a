#include "platform/os/StateLock.h"

#include "platform/os/FileIO.h"
#include "platform/os/Paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

StateLock::~StateLock() {
  // The record goes first: a reader that finds the file empty knows nobody holds it.
  [[maybe_unused]] int cleared = ftruncate(fd_, 0);
  close(fd_);
}

std::unique_ptr<StateLock> StateLock::tryAcquire(const std::string& path, std::string* error) {
  if (error) error->clear();
  FileIO::createDirectories(Paths::parent(path), 0700);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
