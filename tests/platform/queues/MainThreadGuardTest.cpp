/*
 * Checks the guard that records blocking steps on the main thread. Its record and switch are
 * shared by the process, so GuardOn brings both to a known state and back.
 */
#include "platform/queues/MainThreadGuard.h"

#include "platform/queues/MainQueue.h"
#include "platform/queues/Semaphore.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

struct GuardOn {
  GuardOn() {
    MainQueue::adoptCurrentThread();
    MainThreadGuard::reset();
    MainThreadGuard::enable(true);
  }
  ~GuardOn() {
    MainThreadGuard::enable(false);
    MainThreadGuard::reset();
  }
};

}  // namespace

TEST(MainThreadGuard, CountsOnlyTheMainThreadOutsideAllowedScopes) {
  GuardOn guard;
  MainThreadGuard::check("step");
  MainThreadGuard::check("step");
  std::thread([] { MainThreadGuard::check("background"); }).join();
  {
    MainThreadGuard::Allowed bounded("opening a small file");
    MainThreadGuard::check("allowed");
  }
  // A real waiting primitive reports itself too.
  Semaphore ready(1);
  // The semaphore starts at 1, so this returns at once and is recorded all the same.
  ready.wait();
  auto seen = MainThreadGuard::violations();
  // Repeats share an entry: "step" twice and the semaphore once make two entries but three
  // violations.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].place, "step");
  EXPECT_EQ(seen[0].count, 2);
  EXPECT_EQ(seen[1].place, "semaphore wait");
  EXPECT_EQ(MainThreadGuard::violationCount(), 3);
}

TEST(MainThreadGuard, RecordsNothingWhenOff) {
  MainQueue::adoptCurrentThread();
  MainThreadGuard::reset();
  MainThreadGuard::check("step");
  EXPECT_EQ(MainThreadGuard::violationCount(), 0);
}
