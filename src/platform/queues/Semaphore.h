#pragma once
// Counting semaphore with time-outs, for handing results between threads.
#include <condition_variable>
#include <mutex>

class Semaphore {
 public:
  explicit Semaphore(int initial = 0) : count_(initial) {}
  void signal();
  void wait();
  // Returns false when the time-out passed without a signal.
  bool wait(double timeoutSeconds);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_;
};
