#pragma once
// Another process holding the JACK lock file the user's processes share, as an instance that is
// listing devices holds it, until release() or the end of the holder.
#include "platform/devices/JackClientLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

class JackLockHolder {
 public:
  // Returns once the child holds the lock; held() is false when it could not take it.
  JackLockHolder() {
    int ready[2], hold[2];
    // Close-on-exec: a process started meanwhile (a web process) would keep the release end open.
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(hold, O_CLOEXEC) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    const std::string path = JackClientLock::filePath();
    child_ = fork();
    if (child_ == 0) {
      // Only async-signal-safe calls: the parent has threads.
      close(ready[0]);
      close(hold[1]);
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      const char taken = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 1 : 0;
      if (write(ready[1], &taken, 1) != 1) _exit(1);
      char byte;
      while (read(hold[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    release_ = hold[1];
    char taken = 0;
    held_ = child_ > 0 && read(ready[0], &taken, 1) == 1 && taken == 1;
    close(ready[0]);
  }
  ~JackLockHolder() { release(); }
  JackLockHolder(const JackLockHolder&) = delete;
  JackLockHolder& operator=(const JackLockHolder&) = delete;

  bool held() const { return held_; }
  // The child still holds the lock.
  bool stillHolding() const { return held_ && child_ > 0 && waitpid(child_, nullptr, WNOHANG) == 0; }

  void release() {
    if (release_ >= 0) close(release_);
    release_ = -1;
    if (child_ > 0) waitpid(child_, nullptr, 0);
    child_ = -1;
    held_ = false;
  }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  bool held_ = false;
};
