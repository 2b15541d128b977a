#include "platform/files/StoreWriter.h"

#include "platform/queues/MainQueue.h"
#include "platform/queues/MainThreadGuard.h"
#include "platform/queues/SerialQueue.h"

StoreWriter& StoreWriter::shared() {
  static StoreWriter writer;
  return writer;
}

void StoreWriter::setRunners(Runner background, Runner mainThread) {
  background_ = std::move(background);
  mainThread_ = std::move(mainThread);
}

void StoreWriter::runInBackground() {
  // Never torn down: a write still queued at exit must not meet a destroyed queue.
  static auto* queue = new SerialQueue("store writer");
  setRunners([](std::function<void()> work) { queue->async(std::move(work)); },
             [](std::function<void()> work) { MainQueue::async(std::move(work)); });
}

void StoreWriter::write(const std::string& path, Write write, Done done) {
  {
    std::lock_guard hold(shared_->lock);
    auto found = shared_->waiting.find(path);
    if (found != shared_->waiting.end()) {
      // Not begun yet: the newer snapshot is written in its place and answers both.
      found->second.write = std::move(write);
      if (done) found->second.done.push_back(std::move(done));
      return;
    }
    Waiting entry{std::move(write), {}};
    if (done) entry.done.push_back(std::move(done));
    shared_->waiting.emplace(path, std::move(entry));
    ++shared_->unfinished;
  }
  auto onMain = mainThread_ ? mainThread_ : [](std::function<void()> work) { work(); };
  auto job = [shared = shared_, path, onMain] {
    MainThreadGuard::check("store write");
    Waiting taken;
    {
      std::lock_guard hold(shared->lock);
      auto found = shared->waiting.find(path);
      taken = std::move(found->second);
      shared->waiting.erase(found);
    }
    auto failure = taken.write();
    if (!taken.done.empty()) {
      onMain([failure, done = std::move(taken.done)] {
        for (const auto& tell : done) tell(failure);
      });
    }
    {
      std::lock_guard hold(shared->lock);
      --shared->unfinished;
    }
    shared->ended.notify_all();
  };
  if (background_)
    background_(std::move(job));
  else
    job();
}

void StoreWriter::waitIdle() {
  MainThreadGuard::check("store writer wait");
  std::unique_lock hold(shared_->lock);
  shared_->ended.wait(hold, [&] { return shared_->unfinished == 0; });
}

bool StoreWriter::idle() const {
  std::lock_guard hold(shared_->lock);
  return shared_->unfinished == 0;
}
