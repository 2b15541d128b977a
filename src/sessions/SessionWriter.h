#pragma once
// The session's background work: encodings, comparisons, and the writes and removals of session
// files. Jobs run one at a time, in the order they were handed over, so an older snapshot never
// lands over a newer one or a removed file, and work that needs an earlier job's result finds it.
// Each outcome is handed to the main thread. The main thread never waits for a job.
// Main thread, except the jobs themselves.
#include "platform/files/FileIO.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class SessionWriter {
 public:
  // Runs a piece of work: off the main thread, or queued on it.
  using Runner = std::function<void(std::function<void()> work)>;
  using Write = std::function<FileIO::Failure()>;
  using Done = std::function<void(const FileIO::Failure&)>;

  SessionWriter();
  // The jobs handed over still run; their outcomes are no longer handed over.
  ~SessionWriter();
  SessionWriter(const SessionWriter&) = delete;
  SessionWriter& operator=(const SessionWriter&) = delete;

  // Until set, a job runs at once and its outcome is handed over before the call returns.
  void setRunners(Runner background, Runner mainThread);

  // Whether a write of the file is waiting or running.
  bool busy(const std::string& path) const;
  // Runs write after the jobs handed over before it, and done with its outcome on the main thread.
  void start(const std::string& path, Write write, Done done);
  // Any other job, in the same order; then, when given, runs on the main thread after it.
  void run(std::function<void()> work, std::function<void()> then = {});
  // Removes the file after the jobs handed over before (a removal that fails is left: a file that
  // stays is only offered again at the next launch).
  void remove(const std::string& path);
  // then runs on the main thread once every job handed over before it has ended.
  void afterAll(std::function<void()> then);

 private:
  struct Shared {
    std::mutex lock;
    std::deque<std::function<void()>> jobs;
    bool draining = false;
    std::map<std::string, int> writes;  // waiting or running, by file
    bool closed = false;
  };
  void enqueue(std::function<void()> job);
  static void drain(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  Runner background_;
  Runner mainThread_;
};
