#include "platform/queues/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

TEST(SerialQueue, SyncReturnsAfterTheWorkRanOnTheQueue) {
  SerialQueue queue("test-queue");
  std::atomic<bool> blocked{true};
  // Earlier work still running: sync waits behind it.
  queue.async([&] {
    while (blocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    blocked = false;
  });
  bool ranOnQueue = false, sawEarlierWorkDone = false;
  queue.sync([&] {
    ranOnQueue = queue.isCurrent();
    sawEarlierWorkDone = !blocked;
  });
  EXPECT_TRUE(ranOnQueue);
  EXPECT_TRUE(sawEarlierWorkDone);
  release.join();
}

TEST(SerialQueue, SyncFromTheQueueItselfRunsInline) {
  SerialQueue queue("test-queue");
  int order = 0, inner = -1, after = -1;
  queue.sync([&] {
    queue.sync([&] { inner = order++; });
    after = order++;
  });
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(after, 1);
}
