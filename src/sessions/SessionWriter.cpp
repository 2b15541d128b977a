#include "sessions/SessionWriter.h"

SessionWriter::SessionWriter() = default;

SessionWriter::~SessionWriter() {
  waitAll();
  std::lock_guard hold(shared_->lock);
  shared_->closed = true;
}

void SessionWriter::setRunners(Runner background, Runner mainThread) {
  background_ = std::move(background);
  mainThread_ = std::move(mainThread);
}

bool SessionWriter::busy(const std::string& path) const {
  std::lock_guard hold(shared_->lock);
  return shared_->running.count(path) > 0;
}

void SessionWriter::start(const std::string& path, Write write, Done done) {
  {
    std::lock_guard hold(shared_->lock);
    if (!shared_->running.insert(path).second) {
      done(FileIO::Failure("a write of " + path + " is still running"));
      return;
    }
  }
  auto onMain = mainThread_ ? mainThread_ : [](std::function<void()> work) { work(); };
  auto job = [shared = shared_, path, write = std::move(write), done = std::move(done), onMain] {
    auto failure = write();
    {
      std::lock_guard hold(shared->lock);
      if (shared->removeAfter.erase(path))
        FileIO::removeFile(path).ignore("the file was already gone, which is what was asked");
      shared->running.erase(path);
    }
    shared->ended.notify_all();
    onMain([shared, failure, done] {
      {
        std::lock_guard hold(shared->lock);
        if (shared->closed) return;
      }
      done(failure);
    });
  };
  if (background_)
    background_(std::move(job));
  else
    job();
}

void SessionWriter::remove(const std::string& path) {
  {
    std::lock_guard hold(shared_->lock);
    if (shared_->running.count(path)) {
      shared_->removeAfter.insert(path);
      return;
    }
  }
  // Only the main thread starts writes, so none begins before this.
  FileIO::removeFile(path).ignore("a file that stays is only offered again at the next launch");
}

void SessionWriter::wait(const std::string& path) {
  std::unique_lock hold(shared_->lock);
  shared_->ended.wait(hold, [&] { return !shared_->running.count(path); });
}

void SessionWriter::waitAll() {
  std::unique_lock hold(shared_->lock);
  shared_->ended.wait(hold, [&] { return shared_->running.empty(); });
}
