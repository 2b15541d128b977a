/*
 * Checks the queue that brings work to the main thread: posting, delayed, repeating and
 * synchronous work. Posted blocks wait until the test's own thread runs the queue through
 * runUntil() or runFor(), so a test posts first, then runs the queue, then looks at what the
 * blocks left in its locals.
 */
#include "platform/queues/MainQueue.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

TEST(MainQueue, AsyncRunsInOrderAndNeverInline) {
  std::vector<int> order;
  MainQueue::async([&] {
    order.push_back(1);
    MainQueue::async([&] { order.push_back(3); });
    order.push_back(2);
  });
  std::thread other([&] {
    for (int i = 0; i < 3; ++i) MainQueue::async([&order, i] { order.push_back(10 + i); });
  });
  // Joining before the queue is run puts 10, 11 and 12 behind the first block but ahead of the
  // nested post, which is made only once that block runs; hence 3 comes last.
  other.join();
  ASSERT_TRUE(MainQueue::runUntil([&] { return order.size() == 6; }, 5));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 10, 11, 12, 3}));
}

TEST(MainQueue, CancelledDelayedWorkNeverRuns) {
  bool cancelledRan = false;
  bool keptRan = false;
  auto cancelled = MainQueue::asyncAfter(0.02, [&] { cancelledRan = true; });
  auto kept = MainQueue::asyncAfter(0.03, [&] { keptRan = true; });
  cancelled->cancel();
  cancelled->cancel();  // idempotent
  EXPECT_TRUE(cancelled->isCancelled());
  ASSERT_TRUE(MainQueue::runUntil([&] { return keptRan; }, 5));
  // The cancelled work was due 0.01 s before the kept work; this extra time would catch it running
  // late.
  MainQueue::runFor(0.03);
  EXPECT_FALSE(cancelledRan);
}

TEST(MainQueue, DelayedWorkWaitsItsTime) {
  bool ran = false;
  MainQueue::asyncAfter(1.0, [&] { ran = true; });
  MainQueue::runFor(0.05);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(MainQueue::runUntil([&] { return ran; }, 5));
}

TEST(MainQueue, RepeatingStopsWhenCancelled) {
  int count = 0;
  MainQueue::Handle handle;
  // The block captures the handle by reference because it is assigned only when repeating()
  // returns.
  handle = MainQueue::repeating(0.001, [&] {
    if (++count == 3) handle->cancel();
  });
  ASSERT_TRUE(MainQueue::runUntil([&] { return count >= 3; }, 5));
  MainQueue::runFor(0.02);
  EXPECT_EQ(count, 3);
}

TEST(MainQueue, SyncFromAnotherThreadWaitsForTheMainThread) {
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    MainQueue::sync([&] { ranOnMain = MainQueue::isMainThread(); });
    done = true;
  });
  // The queue must run before the join: sync() waits for its block, and joining first would leave
  // both threads waiting.
  EXPECT_TRUE(MainQueue::runUntil([&] { return done.load(); }, 5));
  worker.join();
  EXPECT_TRUE(ranOnMain);
}

// A watcher thread may still post while the process runs its exit handlers.
TEST(MainQueueDeathTest, PostingDuringExitIsSafe) {
  EXPECT_EXIT(
      {
        MainQueue::async([] {});
        std::thread([] {
          for (;;) MainQueue::async([] {});
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}
