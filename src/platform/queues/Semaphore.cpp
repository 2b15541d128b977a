/*
 * A count under a mutex, with a condition variable to wake waiters; signals sent before a wait are
 * kept.
 */
#include "platform/queues/Semaphore.h"
#include "platform/queues/MainThreadGuard.h"

#include <chrono>

void Semaphore::signal() {
  {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  cv_.notify_one();
}

void Semaphore::wait() {
  MainThreadGuard::check("semaphore wait");
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return count_ > 0; });
  --count_;
}

bool Semaphore::wait(double timeoutSeconds) {
  MainThreadGuard::check("semaphore wait");
  std::unique_lock lock(mutex_);
  // A negative time-out acts as zero: it takes a signal already there or returns false at once.
  auto timeout = std::chrono::duration<double>(timeoutSeconds < 0 ? 0 : timeoutSeconds);
  if (!cv_.wait_for(lock, timeout, [&] { return count_ > 0; })) return false;
  --count_;
  return true;
}
