#pragma once
#include "library/LibraryDatabase.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

// Keeps the library's queue busy, as a scan's batches do, until released. Work that waited for the
// queue on the caller's thread would keep it until the hold gives up, which the hold tells.
class LibraryQueueHold {
 public:
  explicit LibraryQueueHold(LibraryDatabase& library) : library_(library) {
    library.later([this] {
      std::unique_lock guard(lock_);
      entered_ = true;
      changed_.notify_all();
      gaveUp_ = !changed_.wait_for(guard, std::chrono::seconds(20), [&] { return released_; });
    });
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return entered_; });
  }
  ~LibraryQueueHold() {
    release();
    (void)library_.folderCounts();  // the held work is over before the hold goes
  }
  LibraryQueueHold(const LibraryQueueHold&) = delete;
  LibraryQueueHold& operator=(const LibraryQueueHold&) = delete;

  bool stillHeld() {
    std::lock_guard guard(lock_);
    return !released_ && !gaveUp_;
  }
  void release() {
    std::lock_guard guard(lock_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  LibraryDatabase& library_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool entered_ = false, released_ = false, gaveUp_ = false;
};
