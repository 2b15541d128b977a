#pragma once
// Store files written off the main thread, on one serial queue: a file is written once at a time,
// a write asked for while an older one of the same file still waits takes its place (the newest
// snapshot wins), and an older snapshot never lands over a newer one. Whoever asked hears, on the
// main thread, the outcome of the write that carried its change.
// Asked from any thread; the writes themselves run on the queue, the outcomes on the main one.
#include "platform/files/Failure.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class StoreWriter {
 public:
  // Runs a piece of work: off the main thread (in the order given), or queued on it.
  using Runner = std::function<void(std::function<void()> work)>;
  // Encodes the snapshot it holds and writes it; runs on the writer's queue.
  using Write = std::function<Failure()>;
  using Done = std::function<void(const Failure&)>;

  // The writer every store shares, so the writes of one file stay in order whoever asks.
  // Process-wide: a queue that outlives the stores whose writes it still holds.
  static StoreWriter& shared();

  StoreWriter() = default;
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  // Until set (and after both are set empty), a write runs at once and done is called before
  // write returns. The background runner must run its work one piece at a time, in order.
  void setRunners(Runner background, Runner mainThread);
  // The standard runners: the writer's own serial queue and the main queue.
  void runInBackground();

  void write(const std::string& path, Write write, Done done = {});
  // Blocks until every write asked for has ended; the outcomes may still be on their way.
  void waitIdle();
  bool idle() const;

 private:
  struct Waiting {
    Write write;
    std::vector<Done> done;
  };
  struct Shared {
    mutable std::mutex lock;
    std::condition_variable ended;
    std::map<std::string, Waiting> waiting;
    int unfinished = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  Runner background_;
  Runner mainThread_;
};
