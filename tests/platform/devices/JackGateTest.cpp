// JACK steps that never come back (a lock in libjack's shared state left by a killed client,
// our lock file held by another process) must not hold whoever asked for the devices.
#include "platform/devices/AudioDevices.h"
#include "platform/devices/JackGate.h"
#include "platform/queues/Log.h"
#include "support/JackLockHolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The gate's limit for one test, and no step left out after it.
class JackGateScope {
 public:
  explicit JackGateScope(double limit) : before_(JackGate::limitSeconds()) { JackGate::setLimitSeconds(limit); }
  ~JackGateScope() {
    waitUntilAnswered();
    JackGate::setLimitSeconds(before_);
  }
  JackGateScope(const JackGateScope&) = delete;
  JackGateScope& operator=(const JackGateScope&) = delete;

  static bool waitUntilAnswered() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (JackGate::isStuck() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !JackGate::isStuck();
  }

 private:
  double before_;
};

// A step that waits until the test lets it go.
struct HeldStep {
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;

  void wait() {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return released; });
  }
  void release() {
    {
      std::lock_guard guard(lock);
      released = true;
    }
    changed.notify_all();
  }
};

struct LogLines {
  LogLines() {
    Log::setCapture([this](const std::string& line) {
      std::lock_guard guard(lock);
      lines.push_back(line);
    });
  }
  ~LogLines() { Log::setCapture(nullptr); }
  bool contains(const std::string& text) {
    std::lock_guard guard(lock);
    for (const auto& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::mutex lock;
  std::vector<std::string> lines;
};

}  // namespace

TEST(JackGate, AStepThatNeverAnswersKeepsJackOutUntilItDoes) {
  JackGateScope scope(0.05);
  LogLines log;
  HeldStep held;
  // The caller gets its answer while the step still waits: it returns at all.
  EXPECT_FALSE(JackGate::run<int>([&] {
    held.wait();
    return 1;
  }));
  EXPECT_TRUE(JackGate::isStuck());
  EXPECT_TRUE(log.contains("JACK did not answer"));
  std::atomic<bool> ran{false};
  EXPECT_FALSE(JackGate::run<int>([&] {
    ran = true;
    return 2;
  }));
  EXPECT_FALSE(ran) << "no new step starts while one is out";

  held.release();
  ASSERT_TRUE(JackGateScope::waitUntilAnswered());
  EXPECT_TRUE(log.contains("JACK answered again"));
  EXPECT_EQ(JackGate::run<int>([] { return 3; }), 3);
}

TEST(JackGate, AnAnsweringStepGivesItsResultAndRunsItsOwnStepsInPlace) {
  JackGateScope scope(30);
  auto outer = std::this_thread::get_id();
  auto answer = JackGate::run<std::vector<int>>([outer] {
    auto inner = JackGate::run<std::thread::id>([] { return std::this_thread::get_id(); });
    return std::vector<int>{inner && *inner == std::this_thread::get_id() ? 1 : 0, std::this_thread::get_id() != outer};
  });
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (std::vector<int>{1, 1}));
}

// The lock file held elsewhere stands for a JACK that does not answer; without a JACK in the
// build no step is made and the test skips.
TEST(JackGate, TheDeviceListGoesOnWithoutJackWhileAnotherProcessHoldsItsLock) {
  JackLockHolder holder;
  ASSERT_TRUE(holder.held());
  JackGateScope scope(0.2);
  LogLines log;
  auto devices = AudioDevices::list();
  EXPECT_TRUE(holder.stillHolding()) << "the list waited for the other process";
  if (!log.contains("JACK did not answer")) GTEST_SKIP() << "no JACK in this build";
  for (const auto& device : devices) EXPECT_NE(device.uid.rfind("jack:", 0), 0u) << device.uid;
  // Until the step comes back, JACK is not asked again.
  EXPECT_TRUE(JackGate::isStuck());
  holder.release();
}
