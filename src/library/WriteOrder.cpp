#include "library/WriteOrder.h"

#include <utility>

void WriteOrder::queue(SerialQueue& queue, std::function<void()> work) {
  // The ticket and the place in the queue are taken together: writes run in ticket order.
  std::lock_guard lock(mutex_);
  const uint64_t ticket = ++asked_;
  queue.async([this, ticket, work = std::move(work)] {
    {
      std::lock_guard running(mutex_);
      running_ = true;
    }
    work();
    {
      std::lock_guard ran(mutex_);
      running_ = false;
      done_ = ticket;
    }
    changed_.notify_all();
  });
}

uint64_t WriteOrder::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

void WriteOrder::whenWritten(uint64_t ticket, const std::function<void()>& start) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done_ >= ticket && !running_; });
  start();
}
