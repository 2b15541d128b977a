#pragma once
// For a test's length: the shared store writer writes on its own queue and answers on the main
// queue, as in the application, and the main-thread guard counts what the main thread reaches.
#include "platform/files/StoreWriter.h"
#include "platform/queues/MainQueue.h"
#include "platform/queues/MainThreadGuard.h"

class BackgroundStoreWrites {
 public:
  BackgroundStoreWrites() {
    MainQueue::adoptCurrentThread();
    StoreWriter::shared().runInBackground();
    MainThreadGuard::reset();
    MainThreadGuard::enable(true);
  }
  ~BackgroundStoreWrites() {
    MainThreadGuard::enable(false);
    MainThreadGuard::reset();
    StoreWriter::shared().waitIdle();
    // The outcomes still on their way reach their askers before the writer writes at once again.
    MainQueue::runFor(0.02);
    StoreWriter::shared().setRunners({}, {});
  }
  BackgroundStoreWrites(const BackgroundStoreWrites&) = delete;
  BackgroundStoreWrites& operator=(const BackgroundStoreWrites&) = delete;

  // Runs the main queue until every write asked for has ended and its outcome was handed over.
  static bool settle(double timeoutSeconds = 60) {
    bool idle = MainQueue::runUntil([] { return StoreWriter::shared().idle(); }, timeoutSeconds);
    MainQueue::runFor(0.02);
    return idle;
  }
};
