#include "platform/devices/JackClientLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr auto kFileWait = std::chrono::seconds(10);

std::recursive_mutex processLock;
int depth = 0;    // under processLock
int fileFd = -1;  // under processLock; held while depth >= 1

// A fixed place every process of the user finds, whatever TMPDIR each was given, beside JACK's
// own shared state (its registry and metadata database): the processes that share that state
// share the lock, and one with a /dev/shm of its own (a sandbox) queues behind none of the
// others. A file another user made there is not used.
int lockFile() {
  const std::string path = JackClientLock::filePath();
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_uid != getuid() || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

void lockTheFile() {
  const int fd = lockFile();
  if (fd < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + kFileWait;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fileFd = fd;
      return;
    }
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  close(fd);
}

}  // namespace

std::string JackClientLock::filePath() { return "/dev/shm/tambrelix-jack-" + std::to_string(getuid()) + ".lock"; }

JackClientLock::JackClientLock() {
  processLock.lock();
  if (depth++ == 0) lockTheFile();
}

JackClientLock::~JackClientLock() {
  if (--depth == 0 && fileFd >= 0) {
    close(fileFd);  // releases the lock
    fileFd = -1;
  }
  processLock.unlock();
}
