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
    ++unfinished_;
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void SerialQueue::sync(const Work& work) {
  if (isCurrent()) {
    work();
    return;
  }
  BlockingCall::run([this](Work posted) { async(std::move(posted)); }, work);
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

void SerialQueue::runWorker() {
  std::string shortName = name_.substr(0, 15);
  pthread_setname_np(pthread_self(), shortName.c_str());
  for (;;) {
    Work work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    --unfinished_;
  }
}
