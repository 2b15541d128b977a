#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "fx/FXOfflineRenderer.h"
#include "fx/FXStateCoding.h"
#include "platform/plugins/PluginHost.h"
#include "platform/queues/Log.h"
#include "state/ExportProgress.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

namespace {
using FXOfflineRenderer::Slot;

const std::string renderDelayId = "61756678.64656c79.6170706c";

struct RenderLv2Path : ::testing::Environment {
  void SetUp() override { setenv("LV2_PATH", TAMBRELIX_TEST_LV2_PATH, 1); }
};
const auto* renderLv2Environment = ::testing::AddGlobalTestEnvironment(new RenderLv2Path);

// A delay slot whose state carries the given parameter values.
Slot delaySlot(std::vector<std::pair<uint64_t, float>> values) {
  std::string error;
  auto code = PluginHost::components().front().code;
  for (const auto& c : PluginHost::components())
    if (c.code.identifier() == renderDelayId) code = c.code;
  auto unit = PluginHost::create(code, &error);
  EXPECT_TRUE(unit) << error;
  for (auto [address, value] : values) EXPECT_TRUE(unit->setParameterValue(address, value));
  return {renderDelayId, FXStateCoding::encode(unit->fullState()), false, nullptr};
}

std::optional<PluginComponent> componentNamed(const std::string& name) {
  for (const auto& c : PluginHost::components())
    if (c.name == name) return c;
  return std::nullopt;
}

double blockPeak(const AudioFixtures::Channels& data, size_t from, size_t count) {
  double peak = 0;
  for (const auto& channel : data)
    for (size_t i = from; i < from + count && i < channel.size(); ++i)
      peak = std::max(peak, double(std::fabs(channel[i])));
  return peak;
}
}  // namespace

// The delay at mix 0 passes its input unchanged, so the finished render nulls against the source
// whatever the wet amount.
TEST(FXOfflineRenderer, DelayAtMixZeroNullsAgainstTheSource) {
  struct Case {
    double rate;
    uint32_t channels;
    double wet;
  };
  TempFolder folder;
  Slot slot = delaySlot({{0, 0.0f}});
  for (double rate : {44100.0, 48000.0})
    for (uint32_t channels : {1u, 2u})
      for (double wet : {1.0, 0.5}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " ch, wet " << wet);
        std::string source = folder.file("src.wav");
        auto signal = AudioFixtures::testSignal(channels, 30000);
        AudioFixtures::write(source, signal, rate);
        auto render =
            FXOfflineRenderer::renderWet({.source = source, .startSeconds = 0.1, .endSeconds = 0.5, .slots = {slot}});
        EXPECT_EQ(render.latencyFrames, 0);
        EXPECT_EQ(render.tailFrames, 0);
        EXPECT_TRUE(render.skippedSlots.empty());
        int64_t start = int64_t(0.1 * rate), frames = int64_t(0.5 * rate) - start;
        auto wetData = AudioFixtures::readAll(render.url);
        ASSERT_EQ(wetData.size(), channels) << "a mono source through a mono-capable delay stays mono";
        ASSERT_EQ(int64_t(wetData[0].size()), frames);
        auto mixed = FXOfflineRenderer::mixdown(
            source, 0.1, frames, render, [&](double) { return wet; }, frames, rate, 0);
        auto out = AudioFixtures::readAll(mixed);
        ASSERT_EQ(out.size(), channels);
        ASSERT_EQ(int64_t(out[0].size()), frames);
        double worst = 0;
        for (uint32_t c = 0; c < channels; ++c)
          for (int64_t i = 0; i < frames; ++i)
            worst = std::max(worst, double(std::fabs(out[c][size_t(i)] - signal[c][size_t(start + i)])));
        EXPECT_LT(worst, 1e-6);
      }
}

// A chain's reported latency leads the wet file; the mixdown skips it, so an impulse comes out
// where it went in.
TEST(FXOfflineRenderer, LatencyIsCompensated) {
  TempFolder folder;
  std::string source = folder.file("click.wav");
  auto click = AudioFixtures::constant(2, 20000, 0.0f);
  const size_t at = 5000;
  click[0][at] = click[1][at] = 0.25f;
  AudioFixtures::write(source, click, 48000);
  std::vector<std::string> names = {"Test Latency"};
  auto limiter = componentNamed("x42-dpl - Digital Peak Limiter Stereo");
  if (!limiter) limiter = componentNamed("Fast Lookahead limiter");
  ASSERT_TRUE(limiter) << "no LV2 limiter installed";
  names.push_back(limiter->name);
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto component = componentNamed(name);
    ASSERT_TRUE(component);
    auto render = FXOfflineRenderer::renderWet(
        {.source = source, .endSeconds = 1, .slots = {{component->code.identifier(), std::nullopt, false, nullptr}}});
    EXPECT_GT(render.latencyFrames, 0);
    auto wetData = AudioFixtures::readAll(render.url);
    EXPECT_EQ(int64_t(wetData[0].size()), 20000 + render.latencyFrames);
    auto mixed = FXOfflineRenderer::mixdown(
        source, 0, 20000, render, [](double) { return 1.0; }, 20000, 48000, 0);
    auto out = AudioFixtures::readAll(mixed);
    size_t loudest = 0;
    for (size_t i = 0; i < out[0].size(); ++i)
      if (std::fabs(out[0][i]) > std::fabs(out[0][loudest])) loudest = i;
    EXPECT_EQ(loudest, at);
    EXPECT_GT(std::fabs(out[0][loudest]), 0.1f);
  }
}

// The tail ends after a quarter second of 1024-frame blocks whose peak stays below 0.001.
TEST(FXOfflineRenderer, TailStopsAfterAQuarterSecondOfQuietBlocks) {
  TempFolder folder;
  struct Case {
    double rate;
    std::vector<Slot> slots;
    int64_t quietBlocks;
  } cases[] = {
      {44100, {}, 11},
      {48000, {}, 12},
      {48000, {delaySlot({{0, 100.0f}, {1, 0.05f}, {2, 50.0f}})}, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.slots.size() << " slots");
    std::string source = folder.file("burst.wav");
    AudioFixtures::write(source, AudioFixtures::testSignal(2, uint32_t(c.rate * 0.2)), c.rate);
    auto render =
        FXOfflineRenderer::renderWet({.source = source, .endSeconds = 1, .slots = c.slots, .includeTail = true});
    auto data = AudioFixtures::readAll(render.url);
    int64_t main = int64_t(c.rate * 0.2) + render.latencyFrames;
    ASSERT_EQ(int64_t(data[0].size()), main + render.tailFrames);
    if (c.slots.empty()) {
      EXPECT_EQ(render.tailFrames, c.quietBlocks * 1024) << "silence: just the quiet run";
      continue;
    }
    ASSERT_GT(render.tailFrames, c.quietBlocks * 1024) << "the echoes outlast the quiet run";
    EXPECT_EQ(render.tailFrames % 1024, 0);
    int64_t quietStart = main + render.tailFrames - c.quietBlocks * 1024;
    for (int64_t b = 0; b < c.quietBlocks; ++b) EXPECT_LT(blockPeak(data, size_t(quietStart + b * 1024), 1024), 0.001);
    EXPECT_GE(blockPeak(data, size_t(quietStart - 1024), 1024), 0.001) << "the run started right after a loud block";
  }
}

TEST(FXOfflineRenderer, RangeErrorsAndSkippedSlots) {
  TempFolder folder;
  std::string source = folder.file("s.wav");
  AudioFixtures::write(source, AudioFixtures::testSignal(2, 44100), 44100);
  for (auto [start, end] : {std::pair{2.0, 3.0}, std::pair{0.5, 0.2}}) {
    try {
      FXOfflineRenderer::renderWet({.source = source, .startSeconds = start, .endSeconds = end});
      ADD_FAILURE() << "rendered an empty range";
    } catch (const RenderFailure& e) {
      EXPECT_EQ(e.message(), "Selection range is empty after clamping");
    }
  }

  std::vector<std::string> log;
  Log::setCapture([&](const std::string& line) { log.push_back(line); });
  const std::string missing = "61756678.6e6f6e65.6170706c";
  auto render = FXOfflineRenderer::renderWet({.source = source,
                                              .startSeconds = -1,
                                              .endSeconds = 0.25,
                                              .slots = {{missing, std::nullopt, false, nullptr}, delaySlot({})}});
  Log::setCapture(nullptr);
  ASSERT_EQ(render.skippedSlots.size(), 1u) << "the caller learns what is missing from the render";
  EXPECT_EQ(render.skippedSlots[0], (FXOfflineRenderer::SkippedSlot{0, missing}));
  EXPECT_NE(std::find(log.begin(), log.end(), "TAMBRELIX: FXOfflineRenderer - skipping unavailable plugin " + missing),
            log.end());
  EXPECT_EQ(AudioFixtures::readAll(render.url)[0].size(), 11025u) << "a range before 0 starts at frame 0";
  EXPECT_NE(render.url.find("/TAMBRELIX-FXRenders/s_wet_"), std::string::npos);
}

TEST(FXOfflineRenderer, AutomationMovesTheParameterPerBlock) {
  TempFolder folder;
  std::string source = folder.file("s.wav");
  auto signal = AudioFixtures::testSignal(1, 44100);
  AudioFixtures::write(source, signal, 44100);
  // Mix runs from 0 % to 100 % of its range over the first half second: the start nulls, the end does not.
  FXParamCurve curve{0, renderDelayId, 0, "Dry/Wet Mix", {0.0, 0.0, 0.5, 1.0}};
  FXParamCurve foreign{0, "61756678.64697374.6170706c", 0, "Mix", {0.0, 1.0, 1.0, 1.0}};
  auto render = FXOfflineRenderer::renderWet(
      {.source = source, .endSeconds = 1, .slots = {delaySlot({{1, 0.01f}})}, .paramCurves = {foreign, curve}});
  auto data = AudioFixtures::readAll(render.url);
  double start = 0;
  for (size_t i = 0; i < 1024; ++i) start = std::max(start, double(std::fabs(data[0][i] - signal[0][i])));
  EXPECT_LT(start, 1e-6) << "mix 0 at the start; the curve for another plug-in is not applied";
  double differs = 0;
  for (size_t i = 30000; i < 40000; ++i) differs = std::max(differs, double(std::fabs(data[0][i] - signal[0][i])));
  EXPECT_GT(differs, 0.01) << "fully wet at the end: the delayed signal differs from the dry one";
}

TEST(FXOfflineRenderer, CancellationStopsTheMainPhase) {
  TempFolder folder;
  std::string source = folder.file("s.wav");
  AudioFixtures::write(source, AudioFixtures::testSignal(2, 44100), 44100);
  auto flag = std::make_shared<ExportProgress::CancelFlag>();
  flag->cancel();
  EXPECT_THROW(
      ExportProgress::run(
          [](double) {}, flag,
          [&] { return FXOfflineRenderer::renderWet({.source = source, .endSeconds = 1, .includeTail = true}); }),
      ExportProgress::Cancelled);
}

// Mixdown: channel mapping, the wet file's latency, wet amounts and the tail fade.
TEST(FXOfflineRenderer, MixdownBlendsAlignsAndFades) {
  TempFolder folder;
  std::string dryMono = folder.file("mono.wav"), dryStereo = folder.file("stereo.wav");
  AudioFixtures::write(dryMono, AudioFixtures::constant(1, 1000, 0.5f), 1000);
  AudioFixtures::write(dryStereo, AudioFixtures::constant(2, 1000, 0.5f), 1000);
  std::string wetStereo = folder.file("wet2.wav"), wetMono = folder.file("wet1.wav");
  AudioFixtures::Channels w2 = {std::vector<float>(1000, 0.2f), std::vector<float>(1000, 0.6f)};
  for (size_t i = 0; i < 10; ++i) w2[0][i] = w2[1][i] = 9.0f;  // the latency frames
  AudioFixtures::write(wetStereo, w2, 1000);
  AudioFixtures::write(wetMono, {std::vector<float>(1000, 0.3f)}, 1000);
  FXOfflineRenderer::WetRender stereo{wetStereo, 10, 0, {}}, mono{wetMono, 0, 0, {}}, pastEnd{wetMono, 5000, 0, {}};

  struct Case {
    const char* name;
    std::string dry;
    std::optional<FXOfflineRenderer::WetRender> wet;
    double amount;
    int64_t total, fade;
    std::vector<float> frame0;  // per channel
    float last;                 // channel 0 at the last frame
  } cases[] = {
      {"no wet, amount 0", dryMono, std::nullopt, 0.0, 100, 0, {0.5f}, 0.5f},
      {"no wet, amount 1", dryMono, std::nullopt, 1.0, 100, 0, {0.0f}, 0.0f},
      {"amount above 1", dryMono, mono, 1.5, 100, 0, {0.3f}, 0.3f},
      {"amount below 0", dryMono, mono, -0.2, 100, 0, {0.5f}, 0.5f},
      {"amount not a number", dryMono, mono, std::nan(""), 100, 0, {0.5f}, 0.5f},
      {"stereo wet into mono dry, latency skipped", dryMono, stereo, 1.0, 100, 0, {0.4f}, 0.4f},
      {"mono wet into both channels", dryStereo, mono, 0.5, 100, 0, {0.4f, 0.4f}, 0.4f},
      {"latency past the wet file's end", dryMono, pastEnd, 1.0, 100, 0, {0.0f}, 0.0f},
      {"fade of 2 frames", dryMono, std::nullopt, 0.0, 100, 2, {0.5f}, 0.0f},
      {"past the dry length only wet remains", dryMono, mono, 0.5, 1000, 0, {0.4f}, 0.3f * 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t dryLength = std::string(c.name).find("dry length") != std::string::npos ? 500 : 1000;
    auto path = FXOfflineRenderer::mixdown(
        c.dry, 0, dryLength, c.wet, [&](double) { return c.amount; }, c.total, 1000, c.fade);
    auto out = AudioFixtures::readAll(path);
    ASSERT_EQ(out.size(), c.frame0.size());
    ASSERT_EQ(int64_t(out[0].size()), c.total);
    for (size_t ch = 0; ch < out.size(); ++ch) EXPECT_NEAR(out[ch][0], c.frame0[ch], 1e-6);
    EXPECT_NEAR(out[0].back(), c.last, 1e-6);
    if (c.fade == 2) {
      EXPECT_NEAR(out[0][98], 0.5f, 1e-6) << "the next-to-last frame keeps its level";
    }
  }

  auto longFade = AudioFixtures::readAll(FXOfflineRenderer::mixdown(
      dryMono, -3, 1000, std::nullopt, [](double) { return 0.0; }, 100, 1000, 400));
  EXPECT_NEAR(longFade[0][0], 0.5f * 99 / 399, 1e-6) << "a fade longer than the output ramps the whole of it";
  auto empty = AudioFixtures::readAll(FXOfflineRenderer::mixdown(
      dryMono, 0, 1000, std::nullopt, [](double) { return 0.0; }, 0, 1000, 0));
  EXPECT_TRUE(empty.empty() || empty[0].empty());
}
