/*
 * Turns an asynchronous post into a wait, with the flag, mutex and condition on the caller's
 * stack.
 */
#include "platform/queues/BlockingCall.h"
#include "platform/queues/MainThreadGuard.h"

#include <condition_variable>
#include <mutex>

namespace BlockingCall {

void run(const std::function<void(std::function<void()>)>& post, const std::function<void()>& work) {
  MainThreadGuard::check("synchronous wait on a queue");
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  post([&] {
    work();
    std::lock_guard lock(m);
    done = true;
    // Notified under the lock, so the waiter cannot return and destroy cv during this call.
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

}  // namespace BlockingCall
