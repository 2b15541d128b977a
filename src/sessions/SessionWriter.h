#pragma once
// Session files written off the main thread. One write of a file runs at a time; its outcome is
// handed to the main thread. A write the main thread makes itself, or a removal, waits for or
// follows the one running, so an older snapshot never lands over a newer one or a removed file.
// Main thread, except the writes themselves.
#include "platform/files/FileIO.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class SessionWriter {
 public:
  // Runs a piece of work: off the main thread, or queued on it.
  using Runner = std::function<void(std::function<void()> work)>;
  using Write = std::function<FileIO::Failure()>;
  using Done = std::function<void(const FileIO::Failure&)>;

  SessionWriter();
  // Waits for the writes still running; their outcomes are no longer handed over.
  ~SessionWriter();
  SessionWriter(const SessionWriter&) = delete;
  SessionWriter& operator=(const SessionWriter&) = delete;

  // Until set, a write runs at once and done is called before start returns.
  void setRunners(Runner background, Runner mainThread);

  // Whether a write of the file is running.
  bool busy(const std::string& path) const;
  // Runs write in the background and done with its outcome on the main thread. The caller asks
  // busy() first: a second write of a file whose write still runs is refused with a failure.
  void start(const std::string& path, Write write, Done done);
  // Removes the file now, or right after the write of it that is running.
  void remove(const std::string& path);
  // Blocks until the write of the file, or every write, has ended.
  void wait(const std::string& path);
  void waitAll();

 private:
  struct Shared {
    std::mutex lock;
    std::condition_variable ended;
    std::set<std::string> running;
    std::set<std::string> removeAfter;
    bool closed = false;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  Runner background_;
  Runner mainThread_;
};
