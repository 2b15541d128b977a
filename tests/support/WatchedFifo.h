#pragma once
// A FIFO for tests of readers that must never block on one. Should a reader block in open()
// anyway, a watchdog opens the FIFO's other end after a few seconds, so the test fails on its
// elapsed time instead of hanging the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class WatchedFifo {
 public:
  explicit WatchedFifo(std::string path, std::chrono::seconds patience = std::chrono::seconds(3))
      : path_(std::move(path)) {
    ::mkfifo(path_.c_str(), 0600);
    watchdog_ = std::thread([this, patience] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (done_.wait_for(lock, patience, [this] { return finished_; })) return;
      int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    });
  }
  ~WatchedFifo() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    watchdog_.join();
  }
  WatchedFifo(const WatchedFifo&) = delete;
  WatchedFifo& operator=(const WatchedFifo&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread watchdog_;
};
