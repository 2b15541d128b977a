// Sound-system steps that never come back (a lock in libjack's shared state left by a killed
// client, a stopped PulseAudio server) must not hold whoever asked, nor keep the other systems out;
// our own lock around JACK clients is a queue, not JACK's answer.
#include "platform/devices/AudioDevices.h"
#include "platform/devices/JackClientLock.h"
#include "platform/devices/SoundGate.h"
#include "platform/queues/Log.h"
#include "support/JackLockHolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using SoundGate::System;

namespace {

// The gate's limit for one test, and no step left out after it.
class GateScope {
 public:
  explicit GateScope(double limit) : before_(SoundGate::limitSeconds()) { SoundGate::setLimitSeconds(limit); }
  ~GateScope() {
    for (auto system : {System::jack, System::pulse, System::alsa}) waitUntilAnswered(system);
    SoundGate::setLimitSeconds(before_);
  }
  GateScope(const GateScope&) = delete;
  GateScope& operator=(const GateScope&) = delete;

  static bool waitUntilAnswered(System system) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (SoundGate::isStuck(system) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !SoundGate::isStuck(system);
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

// Each system on its own: one that does not answer is left out, the others go on.
TEST(SoundGate, AStepThatNeverAnswersKeepsItsSystemOutUntilItDoes) {
  for (auto stuck : {System::jack, System::pulse, System::alsa}) {
    SCOPED_TRACE(SoundGate::name(stuck));
    GateScope scope(0.05);
    LogLines log;
    HeldStep held;
    // The caller gets its answer while the step still waits: it returns at all.
    EXPECT_FALSE(SoundGate::run<int>(stuck, [&] {
      held.wait();
      return 1;
    }));
    EXPECT_TRUE(SoundGate::isStuck(stuck));
    EXPECT_TRUE(log.contains(std::string(SoundGate::name(stuck)) + " did not answer"));
    std::atomic<bool> ran{false};
    EXPECT_FALSE(SoundGate::run<int>(stuck, [&] {
      ran = true;
      return 2;
    }));
    EXPECT_FALSE(ran) << "no new step of the system starts while one is out";
    for (auto other : {System::jack, System::pulse, System::alsa})
      if (other != stuck) {
        EXPECT_EQ(SoundGate::run<int>(other, [] { return 4; }), 4) << SoundGate::name(other);
      }

    held.release();
    ASSERT_TRUE(GateScope::waitUntilAnswered(stuck));
    EXPECT_TRUE(log.contains(std::string(SoundGate::name(stuck)) + " answered again"));
    EXPECT_EQ(SoundGate::run<int>(stuck, [] { return 3; }), 3);
  }
}

TEST(SoundGate, AnAnsweringStepGivesItsResultAndRunsItsOwnStepsInPlace) {
  GateScope scope(30);
  auto outer = std::this_thread::get_id();
  auto answer = SoundGate::run<std::vector<int>>(System::jack, [outer] {
    auto inner = SoundGate::run<std::thread::id>(System::pulse, [] { return std::this_thread::get_id(); });
    return std::vector<int>{inner && *inner == std::this_thread::get_id() ? 1 : 0, std::this_thread::get_id() != outer};
  });
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (std::vector<int>{1, 1}));
}

// The lock around JACK clients, held by another process or by another thread of ours, is waited
// for before the limit starts: a healthy JACK behind a queue is not dropped as not answering.
TEST(SoundGate, TheWaitForOurOwnJackLockIsNotCountedAgainstJack) {
  const struct {
    const char* name;
    bool otherProcess;
  } cases[] = {{"another process holds the lock file", true}, {"another thread holds the lock", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double limit = 0.02;
    GateScope scope(limit);
    LogLines log;
    std::unique_ptr<JackLockHolder> process;
    std::promise<void> releaseThread;
    std::promise<void> threadHolds;
    std::thread thread;
    if (c.otherProcess) {
      process = std::make_unique<JackLockHolder>();
      ASSERT_TRUE(process->held());
    } else {
      thread = std::thread([&, release = releaseThread.get_future()] {
        JackClientLock lock;
        threadHolds.set_value();
        release.wait();
      });
      threadHolds.get_future().wait();
    }
    auto answer = std::async(std::launch::async, [] { return SoundGate::run<int>(System::jack, [] { return 7; }); });
    // Well past the limit the caller still waits for its turn instead of giving JACK up.
    EXPECT_EQ(answer.wait_for(std::chrono::duration<double>(limit * 10)), std::future_status::timeout);
    if (process) process->release();
    if (thread.joinable()) {
      releaseThread.set_value();
      thread.join();
    }
    EXPECT_EQ(answer.get(), 7);
    EXPECT_FALSE(SoundGate::isStuck(System::jack));
    EXPECT_FALSE(log.contains("JACK did not answer"));
  }
}

// The device list leaves out a system whose step is still out and answers at once; the system's
// devices come back when it answers again.
TEST(SoundGate, TheDeviceListGoesOnWithoutASystemThatDoesNotAnswer) {
  const struct {
    System system;
    const char* prefix;
  } cases[] = {{System::jack, "jack:"}, {System::pulse, "pulse:"}, {System::alsa, "alsa:"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    std::optional<uint32_t> output;
    for (const auto& device : AudioDevices::list())
      if (device.uid.rfind(c.prefix, 0) == 0 && device.outputChannels > 0 && !output) output = device.id;
    GateScope scope(0.05);
    HeldStep held;
    EXPECT_FALSE(SoundGate::runStep(c.system, [&] { held.wait(); }));
    for (const auto& device : AudioDevices::list()) EXPECT_NE(device.uid.rfind(c.prefix, 0), 0u) << device.uid;
    if (output) {
      std::string error;
      EXPECT_FALSE(AudioDevices::openOutput(
          output, {}, [](float* const*, uint32_t, uint32_t) {}, &error));
      EXPECT_NE(error.find("did not answer"), std::string::npos) << error;
    }
    held.release();
    // The step still reads held until it has answered.
    ASSERT_TRUE(GateScope::waitUntilAnswered(c.system));
  }
}

namespace {

// JACK clients never start a server of their own, and that is settled as the program loads: set
// later, from a step's thread, it changed the environment beside a PulseAudio step reading it.
TEST(SoundGate, NoJackServerIsStartedAndTheEnvironmentSaysSoBeforeAnyStep) {
  const char* value = std::getenv("JACK_NO_START_SERVER");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "1");
}

}  // namespace
