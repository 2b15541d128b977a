/*
 * Runs work on three fixed pools of detached threads, one per priority. async() picks the pool and
 * pushes; a worker takes the oldest item, runs it outside the lock and then reports that it may be
 * idle. Several workers share one deque, so items start in order but may finish in any order.
 */
#include "platform/queues/GlobalQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace GlobalQueue {
namespace {

class Pool {
 public:
  explicit Pool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      std::thread([this] { run(); }).detach();
    }
  }
  void push(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    wake_.notify_one();
  }
  bool waitUntilIdle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // Once the deadline has passed this still returns the condition's current value, so an idle
    // pool gives true.
    return idle_.wait_until(lock, deadline, [&] { return queue_.empty() && running_ == 0; });
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        work = std::move(queue_.front());
        queue_.pop_front();
        // Counted under the same lock as the pop, so a waiter never sees an empty queue and zero
        // running while an item is in hand.
        ++running_;
      }
      work();
      work = nullptr;  // what the work captured goes before it counts as done
      {
        std::lock_guard lock(mutex_);
        --running_;
      }
      idle_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  unsigned running_ = 0;
};

// Pools live for the whole process (detached workers), so they are never destroyed.
Pool& pool(Priority priority) {
  // hardware_concurrency() may return 0 when the count is unknown, hence the floor of two. With 8
  // cores the pools get 8, 4 and 2 threads.
  unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  static Pool* userInitiated = new Pool(cores);
  static Pool* utility = new Pool(std::max(2u, cores / 2));
  static Pool* background = new Pool(2);
  switch (priority) {
    case Priority::userInitiated:
      return *userInitiated;
    case Priority::utility:
      return *utility;
    case Priority::background:
      return *background;
  }
  return *utility;
}

}  // namespace

void async(Priority priority, std::function<void()> work) { pool(priority).push(std::move(work)); }

bool waitUntilIdle(double seconds) {
  // One deadline serves all three pools, so the waits together stay within `seconds`.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                         std::chrono::duration<double>(seconds));
  bool idle = true;
  for (auto priority : {Priority::userInitiated, Priority::utility, Priority::background})
    idle = pool(priority).waitUntilIdle(deadline) && idle;
  return idle;
}

}  // namespace GlobalQueue
