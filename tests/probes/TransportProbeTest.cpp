#include "probes/TransportProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

TEST(TransportProbe, BufferOverrideTakesOnlyAPositiveDecimal) {
  struct Case {
    std::optional<std::string> value;
    std::optional<uint32_t> expected;
  } cases[] = {
      {" 256\n", 256u},
      {"+256", 256u},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"-256", std::nullopt},
      {"25x", std::nullopt},
      {"4294967296", std::nullopt},
      {"4294967295", 4294967295u},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TransportProbe::parseBufferFrames(c.value), c.expected) << c.value.value_or("none");
}

TEST(TransportProbe, GapListKeepsOnlyReadableShortWaits) {
  struct Case {
    const char* text;
    std::vector<double> expected;
  } cases[] = {
      {"10, 80", {10, 80}}, {" 12.7 ,,\t40", {12.7, 40}}, {"x, ,inf,-5", {}}, {"", {}}, {"1e9,20", {20}},
  };
  for (const auto& c : cases) EXPECT_EQ(TransportProbe::parseGaps(c.text), c.expected) << c.text;
}

// A recording of a 440 Hz tone at 48 kHz: sound from the first event; a stop that ramps out over
// 100 ms falls silent, a stuck one keeps sounding until the next gesture.
TEST(TransportProbe, StopThatNeverFallsSilentFailsTheStopStartVerdict) {
  const double r = 48000;
  const std::vector<std::pair<std::string, int64_t>> events = {
      {"play-alku", 0}, {"stop-1", 96000}, {"play-2", 144000}, {"loppu", 192000}};
  for (bool stuck : {false, true}) {
    std::vector<float> x(240000, 0.0f);
    for (size_t i = 0; i < x.size(); ++i) {
      const int64_t at = int64_t(i);
      double gain = 0;
      if (at < 96000 || (at >= 144000 && at < 192000) || (stuck && at < 144000))
        gain = 1;
      else if (at < 100800)
        gain = 1 - double(at - 96000) / 4800;
      else if (at >= 192000 && at < 196800)
        gain = 1 - double(at - 192000) / 4800;
      x[i] = float(0.5 * gain * std::sin(2 * M_PI * 440 * double(at % 96000) / r));
    }
    testing::internal::CaptureStdout();
    const bool passed = TransportProbe::judgeGestures(x, events, r);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(passed, !stuck) << out;
    EXPECT_EQ(
        out.find("stop-1                     EI HILJENE ennen seuraavaa elett\u00e4 (1000 ms)\n") != std::string::npos,
        stuck)
        << out;
    EXPECT_EQ(out.find("VIKA: 1 eletta ilman hiljenemista tai aanta") != std::string::npos, stuck) << out;
  }
}
