#pragma once
// A named queue with one worker thread: work runs one item at a time, first in, first out.
// async and sync may be called from any thread; sync from the queue's own thread runs inline.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class SerialQueue {
 public:
  using Work = std::function<void()>;

  explicit SerialQueue(std::string name);
  ~SerialQueue();  // finishes queued work, then joins the worker
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(Work work);
  // Queues work once `seconds` have passed; until then it does not count as waiting. Work not yet
  // due when the queue is destroyed is dropped.
  void asyncAfter(double seconds, Work work);
  void sync(const Work& work);
  bool isCurrent() const;
  // From any thread: no work waiting or running (a moment later there may be).
  bool idle() const { return unfinished_.load() == 0; }
  const std::string& name() const { return name_; }

 private:
  void runWorker();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Work> queue_;
  std::multimap<std::chrono::steady_clock::time_point, Work> later_;
  bool stopping_ = false;
  std::atomic<size_t> unfinished_{0};
  std::thread worker_;
};
