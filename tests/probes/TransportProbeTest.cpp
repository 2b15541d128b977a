#include "probes/TransportProbe.h"

#include "audio/AudioEngine.h"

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

// The override on the null device (512 frames): what was asked, what the device took, and the
// restore only after a size the device accepted.
TEST(TransportProbe, BufferOverrideOnTheDevice) {
  struct Case {
    std::optional<std::string> value;
    bool manual;
    const char* set;
    const char* restore;
  } cases[] = {
      {" +256 ", false, "puskuri asetettu: pyydetty 256 framea, alkuperainen 512, laite nyt 256, status 0\n",
       "puskuri palautettu: 512 framea, laite nyt 512, status 0\n"},
      {"4294967295", false,
       "puskuri asetettu: pyydetty 4294967295 framea, alkuperainen 512, laite nyt 512, status 22\n", ""},
      {"8", false, "puskuri asetettu: pyydetty 8 framea, alkuperainen 512, laite nyt 512, status 22\n", ""},
      {"256", true, "puskuri: oletuslaitetta ei saatu, ei muuteta\n", ""},
      {"junk", false, "", ""},
      {std::nullopt, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("none"));
    AudioGraph::Options options;
    options.useDevices = false;
    AudioEngine engine(options);
    if (c.manual) {
      ASSERT_TRUE(engine.sharedEngine().enableManualRenderingMode(AudioFormat::standard(48000, 2), 512));
    }
    testing::internal::CaptureStdout();
    auto restore = TransportProbe::applyProbeBuffer(engine, c.value);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.set);
    EXPECT_EQ(bool(restore), *c.restore != 0);
    if (!restore) continue;
    testing::internal::CaptureStdout();
    restore();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.restore);
  }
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
// 100 ms falls silent, a stuck one keeps sounding until the next gesture. The stuck stop is named
// on its line and leaves the verdict to the gestures that could be measured.
TEST(TransportProbe, StopThatNeverFallsSilentIsNamedButLeavesTheStopStartVerdict) {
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
    EXPECT_TRUE(passed) << out;
    EXPECT_EQ(
        out.find("stop-1                     EI HILJENE ennen seuraavaa elett\u00e4 (1000 ms)\n") != std::string::npos,
        stuck)
        << out;
    EXPECT_EQ(out.find("\nVIKA"), std::string::npos) << out;
    EXPECT_NE(out.find("-> PASS\n"), std::string::npos) << out;
  }
}

// The UI-block verdict on a 440 Hz tone at 48 kHz with play at 0 s, pause at 1 s and resume at 2 s:
// a pause that never falls silent and a resume that never sounds are named on their lines only;
// a tail after the pause's silence is a fault.
TEST(TransportProbe, UIBlockNamesUnansweredGesturesOutsideTheVerdict) {
  using UIBlock = TransportProbe::UIBlock::Kind;
  const double r = 48000;
  enum class Sound { stuckPause, silentResume, tailAfterPause };
  struct Case {
    Sound sound;
    int status;
    const char* shown;
  } cases[] = {
      {Sound::stuckPause, 0, "; EI HILJENE"},
      {Sound::silentResume, 0, "; 1. nayte -999.0 dBFS"},
      {Sound::tailAfterPause, 1, " <-- JALKIAANI"},
  };
  const std::vector<TransportProbe::UIBlock::Gesture> gestures = {
      {"play", 0, 0.0, 0.1, std::nullopt, UIBlock::resume, {}},
      {"pause", 48000, 1.0, 0.1, std::nullopt, UIBlock::pause, {}},
      {"resume", 96000, 2.0, 0.1, std::nullopt, UIBlock::resume, {}},
  };
  const std::vector<TransportProbe::UIBlock::Stall> stalls;
  for (const auto& c : cases) {
    std::vector<float> x(144000, 0.0f);
    for (size_t i = 0; i < x.size(); ++i) {
      double gain = 0;
      if (i < 48000)
        gain = 1;
      else if (i < 52800)
        gain = 1 - double(i - 48000) / 4800;  // the pause's 100 ms ramp
      if (c.sound == Sound::stuckPause && i < 96000) gain = 1;
      if (c.sound != Sound::silentResume && i >= 96000) gain = 1;
      if (c.sound == Sound::tailAfterPause && i >= 72000 && i < 74400) gain = 0.5;
      x[i] = float(0.5 * gain * std::sin(2 * M_PI * 440 * double(i) / r));
    }
    testing::internal::CaptureStdout();
    const int status = TransportProbe::UIBlock::report({x, r, gestures, stalls, 0, 0, 0, 2, 0.1, 0.05});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status) << out;
    EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    EXPECT_EQ(out.find("\nVIKA"), std::string::npos) << out;
  }
}
