#include "render/AudioSegmentExporter.h"
#include "render/ExportVerifier.h"
#include "render/ReversePingPongExporter.h"
#include "render/SeamEffectStage.h"
#include "render/SeamlessLoopExporter.h"

#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A ramp 0, 1, 2, ... scaled so each frame's value names its index.
AudioFixtures::Channels ramp(uint32_t channels, uint32_t frames) {
  AudioFixtures::Channels out(channels, std::vector<float>(frames));
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t i = 0; i < frames; ++i) out[c][i] = float(i) / 65536.0f;
  return out;
}

AudioFixtures::Channels sine(uint32_t frames, double hz, double rate) {
  AudioFixtures::Channels out(1, std::vector<float>(frames));
  for (uint32_t i = 0; i < frames; ++i) out[0][i] = 0.5f * float(std::sin(2 * M_PI * hz * i / rate));
  return out;
}

}  // namespace

TEST(AudioSegmentExporter, CutsTheClampedRangeFrameExactly) {
  TempFolder folder;
  std::string path = folder.path() + "/kick.wav";
  AudioFixtures::write(path, ramp(2, 48000), 48000);
  struct Case {
    double start, end;
    size_t frames;
    float first;
  } cases[] = {{0.25, 0.5, 12000, 12000 / 65536.0f}, {-1, 0.1, 4800, 0}, {0.9, 5, 4800, 43200 / 65536.0f}};
  for (const auto& c : cases) {
    auto out = AudioFixtures::readAll(AudioSegmentExporter::exportSegment(path, c.start, c.end));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), c.frames) << c.start;
    EXPECT_EQ(out[1][0], c.first) << c.start;
  }
  try {
    AudioSegmentExporter::exportSegment(path, 2, 3);
    FAIL();
  } catch (const RenderFailure& e) {
    EXPECT_EQ(e.message(), "Selection range is empty after clamping");
  }
  EXPECT_EQ(AudioSegmentExporter::timeLabel(75.4), "01-15");
  EXPECT_EQ(AudioSegmentExporter::timeLabel(7500), "125-00");
  EXPECT_EQ(AudioSegmentExporter::timeLabel(-3), "00-00");
}

TEST(ReversePingPongExporter, ForwardThenBackwardWithAndWithoutSeam) {
  TempFolder folder;
  std::string path = folder.path() + "/kick.wav";
  AudioFixtures::write(path, sine(96000, 220, 48000), 48000);
  // Seamed: exactly twice the selection, the backward half mirrors the forward half between seams.
  std::string seamed = ReversePingPongExporter::renderPingPong(path, 0.5, 1.0, 0.01);
  EXPECT_NE(seamed.find("kick_pingpong_00-01-00-01_lm"), std::string::npos) << seamed;
  auto out = AudioFixtures::readAll(seamed)[0];
  ASSERT_EQ(out.size(), 48000u);
  for (size_t k = 600; k < 23400; k += 997) EXPECT_FLOAT_EQ(out[24000 + k], out[23999 - k]) << k;
  // Plain: turn-arounds written twice in a row.
  auto plain = AudioFixtures::readAll(ReversePingPongExporter::renderPingPong(path, 0.5, 1.0, 0))[0];
  ASSERT_GT(plain.size(), 40000u);
  size_t n = plain.size() / 2;
  EXPECT_EQ(plain[n - 1], plain[n]);
  EXPECT_EQ(plain[0], plain.back());
}

TEST(SeamlessLoopExporter, EveryVariantKeepsTheSelectionLengthAndWrapsSmoothly) {
  TempFolder folder;
  std::string path = folder.path() + "/pad.wav";
  const double rate = 48000;
  AudioFixtures::write(path, sine(uint32_t(3 * rate), 217, rate), rate);
  struct Case {
    const char* name;
    double start, end, fade;
    bool mirror, fromEnd;
  } cases[] = {
      {"crossfade with pre-roll", 1.0, 2.0, 0.1, false, false},
      {"crossfade mirrored opening", 0.05, 1.0, 0.1, false, false},
      {"seam from after the loop", 1.0, 2.0, 0.1, false, true},
      {"mirror, plain crossfade fallback", 1.0, 2.0, 0.1, true, false},
      {"mirror, edge fade near the end", 2.0, 2.95, 0.1, true, false},
  };
  for (const auto& c : cases) {
    const std::string loop =
        SeamlessLoopExporter::exportSeamlessLoopCore(path, c.start, c.end, c.fade, c.mirror, c.fromEnd);
    auto out = AudioFixtures::readAll(loop)[0];
    EXPECT_EQ(int64_t(out.size()), int64_t(c.end * rate) - int64_t(c.start * rate)) << c.name;
    EXPECT_LT(std::fabs(out.back() - out.front()), 0.05f) << c.name;
    // The wrap is no rougher than the sound itself: within the export verifier's seam limit. A
    // mirrored opening turns round at the wrap (the same frame twice), which that limit flags.
    if (c.start * rate >= c.fade * rate) {
      EXPECT_LE(ExportVerifier::scan(loop, 1, true)->seamRatio, 6.0) << c.name;
    }
  }
  try {
    SeamlessLoopExporter::exportSeamlessLoopCore(path, 4, 5, 0.1, false, false);
    FAIL();
  } catch (const RenderFailure& e) {
    EXPECT_EQ(e.message(), "Selection range is empty after clamping");
  }
}

namespace {

// Records each call and hands back the dry loop.
class RecordingStage : public SeamEffectStage {
 public:
  std::string process(const std::string& dryLoop, double fadeSeconds, bool useChain) override {
    calls.push_back({fadeSeconds, useChain});
    return dryLoop;
  }
  std::vector<std::pair<double, bool>> calls;
};

}  // namespace

TEST(SeamlessLoopExporter, TheSeamStageRunsOnceWithTheFadeAsked) {
  TempFolder folder;
  std::string path = folder.path() + "/pad.wav";
  AudioFixtures::write(path, sine(3 * 48000, 217, 48000), 48000);
  auto stage = std::make_shared<RecordingStage>();
  SeamEffectStage::install(stage);
  struct Case {
    const char* name;
    double fade;
    bool mirror, applyChain;
    std::vector<std::pair<double, bool>> calls;
  } cases[] = {
      {"mirror falling back to the plain crossfade", 0.6, true, true, {{0.6, true}}},
      {"plain crossfade, chain switched off", 0.1, false, false, {{0.1, false}}},
      {"no fade: no seam stage", 0, false, true, {}},
  };
  for (const auto& c : cases) {
    stage->calls.clear();
    SeamlessLoopExporter::applySeamFX = c.applyChain;
    SeamlessLoopExporter::exportSeamlessLoop(path, 1.0, 2.0, c.fade, c.mirror, false);
    EXPECT_EQ(stage->calls, c.calls) << c.name;
  }
  SeamlessLoopExporter::applySeamFX = true;
  SeamEffectStage::install(nullptr);
}

TEST(SeamlessLoopExporter, OverrideSlotsRenderTheSeamInsteadOfTheChain) {
  TempFolder folder;
  std::string path = folder.path() + "/pad.wav";
  AudioFixtures::write(path, sine(3 * 48000, 217, 48000), 48000);
  auto stage = std::make_shared<RecordingStage>();
  SeamEffectStage::install(stage);
  SeamlessLoopExporter::overrideSeamSlots =
      std::vector<FXOfflineRenderer::Slot>{{"61756678.64656c79.6170706c", std::nullopt, false, nullptr}};
  const std::string wet = SeamlessLoopExporter::exportSeamlessLoop(path, 1.0, 2.0, 0.1, false, false);
  SeamlessLoopExporter::overrideSeamSlots.reset();
  SeamEffectStage::install(nullptr);
  const std::string dry = SeamlessLoopExporter::exportSeamlessLoopCore(path, 1.0, 2.0, 0.1, false, false);
  EXPECT_TRUE(stage->calls.empty());
  auto a = AudioFixtures::readAll(wet), b = AudioFixtures::readAll(dry);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a[0].size(), b[0].size());
  // The delay only touches the seams; the middle of the loop stays dry.
  const size_t seam = 4800, n = a[0].size();
  double middle = 0, seams = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = std::fabs(double(a[0][i]) - double(b[0][i]));
    double& worst = i >= seam && i < n - seam ? middle : seams;
    worst = std::max(worst, d);
  }
  EXPECT_LT(middle, 1e-6);
  EXPECT_GT(seams, 1e-3);
}
