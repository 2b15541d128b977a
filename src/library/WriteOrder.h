#pragma once
// The library's writes handed to its queue to run later (a page's writes, a clear, a move): the
// page may be told of them before any later read of its own. A read on another connection waits
// until every such write asked before it has run, and never starts while one runs (one may
// commit in several steps). Reads do not wait for the rest of the queue (a scan's batches).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/queues/SerialQueue.h"

class WriteOrder {
 public:
  // Queues work on the queue as the next write.
  void queue(SerialQueue& queue, std::function<void()> work);
  // The last write queued: what a read asked now must see.
  uint64_t asked() const;
  // Waits until the writes up to `ticket` have run and none runs, then runs `start` (it begins the
  // read's snapshot) before another may start.
  void whenWritten(uint64_t ticket, const std::function<void()>& start);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t asked_ = 0;
  uint64_t done_ = 0;
  bool running_ = false;
};
