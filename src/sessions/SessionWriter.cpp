/*
 * Serialises background jobs through one queue. run folds work and its follow-up into one job,
 * enqueue appends it, and a call that finds no drain active starts one that empties the queue in
 * order; start, remove and afterAll go through run. The queue, write counts and closed flag live
 * in a shared block that the jobs hold too, so they outlive the writer.
 */
#include "sessions/SessionWriter.h"

SessionWriter::SessionWriter() = default;

SessionWriter::~SessionWriter() {
  // The jobs hold copies of what they work on and end on their own; the quit waits for them
  // through afterAll without holding the main thread.
  std::lock_guard hold(shared_->lock);
  shared_->closed = true;
}

void SessionWriter::setRunners(Runner background, Runner mainThread) {
  background_ = std::move(background);
  mainThread_ = std::move(mainThread);
}

bool SessionWriter::busy(const std::string& path) const {
  std::lock_guard hold(shared_->lock);
  return shared_->writes.count(path) > 0;
}

void SessionWriter::drain(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard hold(shared->lock);
      // Finding the queue empty and clearing draining share one lock; a job pushed in between
      // would see draining set, start no drain and stay stranded.
      if (shared->jobs.empty()) {
        shared->draining = false;
        return;
      }
      job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
    }
    // Runs unlocked, because jobs take the same non-recursive mutex.
    job();
  }
}

void SessionWriter::enqueue(std::function<void()> job) {
  {
    std::lock_guard hold(shared_->lock);
    shared_->jobs.push_back(std::move(job));
    if (shared_->draining) return;
    shared_->draining = true;
  }
  if (background_)
    background_([shared = shared_] { drain(shared); });
  else
    drain(shared_);
}

void SessionWriter::run(std::function<void()> work, std::function<void()> then) {
  auto onMain = mainThread_ ? mainThread_ : [](std::function<void()> next) { next(); };
  enqueue([shared = shared_, work = std::move(work), then = std::move(then), onMain] {
    if (work) work();
    if (!then) return;
    onMain([shared, then] {
      {
        std::lock_guard hold(shared->lock);
        // Tested when the follow-up runs, so one already queued on the main thread is dropped too.
        if (shared->closed) return;
      }
      then();
    });
  });
}

void SessionWriter::start(const std::string& path, Write write, Done done) {
  {
    std::lock_guard hold(shared_->lock);
    ++shared_->writes[path];
  }
  auto failure = std::make_shared<FileIO::Failure>();
  run(
      [shared = shared_, path, write = std::move(write), failure] {
        *failure = write();
        std::lock_guard hold(shared->lock);
        // With two writes queued for one file, the first leaves 1 and busy stays true until the
        // second ends.
        if (--shared->writes[path] == 0) shared->writes.erase(path);
      },
      [done = std::move(done), failure] {
        if (done) done(*failure);
      });
}

void SessionWriter::remove(const std::string& path) {
  run([path] { FileIO::removeFile(path).ignore("a file that stays is only offered again at the next launch"); });
}

void SessionWriter::afterAll(std::function<void()> then) { run({}, std::move(then)); }
