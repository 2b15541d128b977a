/*
 * Runs work on one thread that sleeps until an item is queued or the earliest delayed one falls
 * due. Delayed items wait in later_, ordered by time, and the worker itself moves them to the
 * queue. One mutex guards both containers and the stop flag.
 */
#include "platform/queues/SerialQueue.h"

#include "platform/queues/BlockingCall.h"

#include <pthread.h>

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {
  worker_ = std::thread([this] { runWorker(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void SerialQueue::async(Work work) {
  {
    std::lock_guard lock(mutex_);
    // Counted before the worker can take the item, so idle() cannot report true while it waits.
    ++unfinished_;
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void SerialQueue::asyncAfter(double seconds, Work work) {
  const auto due = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(seconds));
  {
    std::lock_guard lock(mutex_);
    later_.emplace(due, std::move(work));
  }
  // Wakes the worker even if nothing is due, so it can shorten its sleep for an earlier item.
  wake_.notify_one();
}

void SerialQueue::sync(const Work& work) {
  // Waiting here on the worker's own thread would block the only thread able to run the work.
  if (isCurrent()) {
    work();
    return;
  }
  BlockingCall::run([this](Work posted) { async(std::move(posted)); }, work);
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

void SerialQueue::runWorker() {
  // Linux limits thread names to 15 characters plus the terminator.
  std::string shortName = name_.substr(0, 15);
  pthread_setname_np(pthread_self(), shortName.c_str());
  for (;;) {
    Work work;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        const auto now = std::chrono::steady_clock::now();
        while (!later_.empty() && later_.begin()->first <= now) {
          ++unfinished_;
          queue_.push_back(std::move(later_.begin()->second));
          later_.erase(later_.begin());
        }
        if (stopping_ || !queue_.empty()) break;
        if (later_.empty()) {
          wake_.wait(lock);
        } else {
          wake_.wait_until(lock, later_.begin()->first);
        }
      }
      // Only reached empty when stopping, so queued work is finished first.
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    --unfinished_;
  }
}
