#include "audio/TransportRamp.h"

#include <gtest/gtest.h>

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

TEST(TransportRamp, FallsLinearlyPausesAtSilenceAndEndsAfterSettling) {
  TransportRamp ramp;
  int paused = 0;
  ramp.start(0.0, 0.8f, 0.125, 0.15, [&] { ++paused; });
  struct Tick {
    double at;
    std::optional<float> volume;
    bool pause;
    bool finished;
  } ticks[] = {
      {0.0, 0.8f, false, false},
      {0.0625, 0.4f, false, false},
      {0.125, 0.0f, true, false},  // reaches silence: pause once
      {0.2, std::nullopt, false, false},
      {0.3, std::nullopt, false, true},
  };
  for (const auto& t : ticks) {
    auto step = ramp.tick(t.at);
    ASSERT_EQ(step.volume.has_value(), t.volume.has_value()) << t.at;
    if (t.volume) {
      EXPECT_NEAR(*step.volume, *t.volume, 1e-6) << t.at;
    }
    EXPECT_EQ(step.pauseNode, t.pause) << t.at;
    EXPECT_EQ(step.finished, t.finished) << t.at;
    if (step.handler) step.handler();
  }
  EXPECT_EQ(paused, 1);
  EXPECT_FALSE(ramp.isRunning());
}

TEST(TransportRamp, LateTicksShortenNothingAndAPastDeadlineDoesEverythingAtOnce) {
  TransportRamp ramp;
  ramp.start(0, 1.0f, 0.1, 0.15, nullptr);
  auto step = ramp.tick(5.0);
  EXPECT_TRUE(step.pauseNode);
  EXPECT_TRUE(step.finished);
  EXPECT_EQ(step.volume, 0.0f);
}

TEST(TransportRamp, HandlersAddedDuringARampRunInOrderAtThePause) {
  TransportRamp ramp;
  std::vector<std::string> calls;
  ramp.start(0, 1.0f, 0.1, 0.1, [&] { calls.push_back("first"); });
  ramp.appendHandler([&] { calls.push_back("second"); });
  ramp.appendHandler([&] { calls.push_back("third"); });
  ramp.tick(0.05);
  EXPECT_TRUE(calls.empty());
  auto step = ramp.tick(0.1);
  ASSERT_TRUE(step.handler);
  step.handler();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_FALSE(ramp.tick(0.15).handler) << "called once";
}
