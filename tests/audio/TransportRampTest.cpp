#include "audio/TransportRamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <string>
#include <vector>

TEST(TransportRamp, LengthIsTheLongerOfFadeAndBufferFloor) {
  struct Case {
    double fade, floor, quantum, expected;
  } cases[] = {
      {0.128, 12, 512.0 / 48000, 0.128},
      {0.128, 12, 1024.0 / 44100, 12 * 1024.0 / 44100},
      {0.128, 12, 0.0107, 0.1284},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(TransportRamp::rampSeconds(c.fade, c.floor, c.quantum), c.expected, 1e-12);
  }
}

namespace {

// Ticks the ramp every millisecond from `from` up to and including `to`; the last step.
TransportRamp::Step tickEveryMillisecond(TransportRamp& ramp, double from, double to, int* pauses = nullptr) {
  TransportRamp::Step last;
  for (int k = 0;; ++k) {
    const double at = std::min(from + k * 0.001, to);
    last = ramp.tick(at);
    if (last.pauseNode && pauses) ++*pauses;
    if (last.handler) last.handler();
    if (at >= to) break;
  }
  return last;
}

}  // namespace

TEST(TransportRamp, FallsLinearlyPausesAtSilenceAndEndsAfterSettling) {
  TransportRamp ramp;
  int paused = 0, pauseSteps = 0;
  ramp.start(0.0, 0.8f, 0.125, 0.15, [&] { ++paused; });
  struct Tick {
    double at;
    std::optional<float> volume;
    bool pause;
    bool finished;
  } ticks[] = {
      {0.0, 0.8f, false, false},         {0.0625, 0.4f, false, false},
      {0.125, 0.0f, true, false},  // reaches silence: pause once
      {0.2, std::nullopt, false, false}, {0.275, std::nullopt, false, true},
  };
  double from = 0;
  for (const auto& t : ticks) {
    auto step = tickEveryMillisecond(ramp, from, t.at, &pauseSteps);
    from = t.at + 0.001;
    ASSERT_EQ(step.volume.has_value(), t.volume.has_value()) << t.at;
    if (t.volume) {
      EXPECT_NEAR(*step.volume, *t.volume, 1e-4) << t.at;
    }
    EXPECT_EQ(step.pauseNode, t.pause) << t.at;
    EXPECT_EQ(step.finished, t.finished) << t.at;
  }
  EXPECT_EQ(paused, 1);
  EXPECT_EQ(pauseSteps, 1);
  EXPECT_FALSE(ramp.isRunning());
}

// A timer starved for a while (busy main thread) must not turn the fade into a cut: the tick
// after the gap falls by at most one tick's worth, and the fade goes on from there.
TEST(TransportRamp, LateTicksContinueTheFadeInsteadOfCutting) {
  struct Case {
    const char* name;
    double gap;  // seconds without a tick right after the start
  } cases[] = {
      {"gap shorter than the cap", 0.005},
      {"gap of half the ramp", 0.06},
      {"gap longer than the whole ramp and settle", 5.0},
  };
  const double T = 0.128, cap = TransportRamp::maxTickAdvanceSeconds;
  for (const auto& c : cases) {
    TransportRamp ramp;
    int paused = 0;
    ramp.start(0, 1.0f, T, 0.15, [&] { ++paused; });
    ramp.tick(0);
    auto late = ramp.tick(c.gap);
    ASSERT_TRUE(late.volume) << c.name;
    EXPECT_NEAR(*late.volume, 1.0 - std::min(c.gap, cap) / T, 1e-5) << c.name;
    EXPECT_FALSE(late.pauseNode) << c.name;
    // From here every tick lowers the volume by at most one cap's worth until silence.
    float previous = *late.volume;
    double now = c.gap;
    bool pausedNow = false;
    while (!pausedNow) {
      now += 0.001;
      auto step = ramp.tick(now);
      ASSERT_TRUE(step.volume) << c.name;
      EXPECT_LE(previous - *step.volume, cap / T + 1e-5) << c.name << " at " << now;
      previous = *step.volume;
      pausedNow = step.pauseNode;
      if (step.handler) step.handler();
    }
    EXPECT_EQ(previous, 0.0f) << c.name;
    EXPECT_EQ(paused, 1) << c.name;
    EXPECT_TRUE(ramp.isRunning()) << c.name << ": still settling";
    EXPECT_TRUE(ramp.tick(now + 0.151).finished) << c.name;
  }
}

// A device that takes output slower than real time (a slow clock, cycles it skips) gets the whole
// fall in what it plays: the fall follows its clock, until a device that takes nothing has held
// the pause back for the wait's length.
TEST(TransportRamp, TheFallFollowsADeviceThatLags) {
  struct Case {
    const char* name;
    double deviceRate;  // device seconds per host second
    double pauseAt;     // host time of the pause
  } cases[] = {
      {"device in step with the host", 1.0, 0.128},
      {"device at half speed", 0.5, 0.256},
      {"device taking nothing", 0.0, 0.128 + TransportRamp::maxDeviceWaitSeconds},
      {"device faster than the host (rendering offline)", 4.0, 0.128},
  };
  const double T = 0.128;
  for (const auto& c : cases) {
    TransportRamp ramp;
    const double d0 = 7.0;
    ramp.start(0, 1.0f, T, 0.15, nullptr, d0);
    double pausedAt = -1;
    for (int k = 0; k <= 1000 && pausedAt < 0; ++k) {
      const double now = k * 0.001;
      const double device = d0 + c.deviceRate * now;
      auto step = ramp.tick(now, device);
      ASSERT_TRUE(step.volume) << c.name;
      if (step.pauseNode) {
        pausedAt = now;
      } else if (now < T + TransportRamp::maxDeviceWaitSeconds) {
        EXPECT_NEAR(*step.volume, 1.0 - std::min(now, device - d0) / T, 1e-5) << c.name << " at " << now;
      }
    }
    EXPECT_NEAR(pausedAt, c.pauseAt, 0.0015) << c.name;
  }
}

TEST(TransportRamp, HandlersAddedDuringARampRunInOrderAtThePause) {
  TransportRamp ramp;
  std::vector<std::string> calls;
  ramp.start(0, 1.0f, 0.1, 0.1, [&] { calls.push_back("first"); });
  ramp.appendHandler([&] { calls.push_back("second"); });
  ramp.appendHandler([&] { calls.push_back("third"); });
  tickEveryMillisecond(ramp, 0, 0.05);
  EXPECT_TRUE(calls.empty());
  tickEveryMillisecond(ramp, 0.051, 0.1);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_FALSE(ramp.tick(0.15).handler) << "called once";
}
