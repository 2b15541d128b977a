/*
 * Checks a queue that runs its blocks one after another: synchronous work from outside and from
 * the queue itself, and delayed work up to the queue's destruction. Blocks record what they see in
 * locals of the test, which are declared so that they outlive the blocks' use of them.
 */
#include "platform/queues/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

TEST(SerialQueue, SyncReturnsAfterTheWorkRanOnTheQueue) {
  SerialQueue queue("test-queue");
  std::atomic<bool> blocked{true};
  // Earlier work still running: sync waits behind it.
  queue.async([&] {
    while (blocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // The queue is held up by the first block, so another thread has to release it while this one
  // waits in sync().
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
    // Queued behind the outer block, this one would wait for a block that is itself waiting; run
    // inline it takes 0 before the outer takes 1.
    queue.sync([&] { inner = order++; });
    after = order++;
  });
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(after, 1);
}

// Work queued for later runs once due, in the order it falls due; until then it keeps the queue
// from nothing (idle() holds), and what is not yet due goes with the queue.
TEST(SerialQueue, LaterWorkRunsWhenDueAndIsDroppedWithTheQueue) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, double>> ran;
  const auto start = std::chrono::steady_clock::now();
  auto record = [&](const char* what) {
    // The name is copied into the block, since the parameter is gone by the time the block runs.
    return [&, what] {
      std::lock_guard lock(mutex);
      ran.emplace_back(what, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      changed.notify_all();
    };
  };
  {
    // The inner scope destroys the queue while "never" is still an hour from due.
    SerialQueue queue("test-queue");
    queue.asyncAfter(0.2, record("second"));
    queue.asyncAfter(0.1, record("first"));
    queue.asyncAfter(3600, record("never"));
    queue.async(record("now"));
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return ran.size() >= 3; }));
    }
    // The third entry is made inside its block, so the queue may still be finishing that block
    // when the wait above ends; idle() is therefore polled.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!queue.idle() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_TRUE(queue.idle());
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0].first, "now");
  EXPECT_EQ(ran[1].first, "first");
  EXPECT_GE(ran[1].second, 0.1);
  EXPECT_EQ(ran[2].first, "second");
  EXPECT_GE(ran[2].second, 0.2);
}
