#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "fx/SeamFX.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

namespace {

// Delays its input by `delay` frames (0: passes it through) and reports `latency` frames.
class DelayUnit : public PluginInstance {
 public:
  DelayUnit(int delay, int latency) : delay_(delay), latency_(latency) {}
  ComponentCode code() const override { return {0x61756678, 0x646c6179, 0x74657374}; }
  std::string name() const override { return "Delay"; }
  std::vector<PluginParameter> parameters() const override { return {}; }
  std::optional<float> parameterValue(uint64_t) const override { return std::nullopt; }
  bool supportsChannels(int inputs, int outputs) const override { return inputs == outputs && inputs <= 2; }
  std::optional<PlistValue> fullState() override { return std::nullopt; }
  bool setFullState(const PlistValue&) override { return false; }
  bool stereoOnly = false;
  float rightGain = 1;

 protected:
  struct Kernel : PluginInstance::Kernel {
    Kernel(const DelayUnit& unit, double rate, int frames, int count)
        : PluginInstance::Kernel(rate, frames, count), owner(unit) {
      reset();
    }
    void reset() override {
      lines.assign(size_t(channels), std::vector<float>(size_t(owner.delay_), 0.0f));
      at = 0;
    }
    double latencySeconds() const override { return owner.latency_ / sampleRate; }
    void process(const float* const* in, float* const* out, int frames, bool) override {
      size_t next = at;
      for (size_t c = 0; c < size_t(channels); ++c) {
        next = at;
        for (int i = 0; i < frames; ++i) {
          float x = in[c][i], y = x;
          if (owner.delay_ > 0) {
            y = lines[c][next];
            lines[c][next] = x;
            next = (next + 1) % size_t(owner.delay_);
          }
          out[c][i] = y * (c == 1 ? owner.rightGain : 1.0f);
        }
      }
      at = next;
    }
    const DelayUnit& owner;
    std::vector<std::vector<float>> lines;
    size_t at = 0;
  };
  std::shared_ptr<PluginInstance::Kernel> createKernel(double rate, int frames, int count,
                                                       const std::shared_ptr<PluginInstance::Kernel>&) override {
    if (count > 2 || (stereoOnly && count != 2)) return nullptr;
    return std::make_shared<Kernel>(*this, rate, frames, count);
  }
  bool applyParameter(uint64_t, float) override { return false; }

 private:
  int delay_, latency_;
};

FXOfflineRenderer::Slot live(std::shared_ptr<PluginInstance> unit, bool bypassed = false) {
  return {"61756678.646c6179.74657374", std::nullopt, bypassed, std::move(unit)};
}

float maxDifference(const AudioFixtures::Channels& a, const AudioFixtures::Channels& b, size_t from, size_t to) {
  float worst = 0;
  for (size_t c = 0; c < a.size(); ++c)
    for (size_t i = from; i < to; ++i) worst = std::max(worst, std::fabs(a[c][i] - b[c][i]));
  return worst;
}

class SeamFXRender : public ::testing::Test {
 protected:
  std::string loop(uint32_t channels, uint32_t frames) {
    signal = AudioFixtures::testSignal(channels, frames);
    std::string path = folder.file("loop.wav");
    AudioFixtures::write(path, signal, 8000);
    return path;
  }
  TempFolder folder;
  AudioFixtures::Channels signal;
};

}  // namespace

TEST(SeamFXWeight, HalfCosineOnBothSidesOfTheLoopPoint) {
  struct Case {
    int64_t a;
    double weight;
  };
  // A loop of 100 frames with seams of 10.
  for (auto [a, expected] : std::vector<Case>{{0, 1.0},
                                              {5, 0.5},
                                              {10, 0.0},
                                              {50, 0.0},
                                              {89, 0.0},
                                              {90, 0.0},
                                              {95, 0.5},
                                              {99, 0.5 - 0.5 * std::cos(M_PI * 0.9)}}) {
    SCOPED_TRACE(a);
    EXPECT_NEAR(SeamFX::weight(a, 100, 10), expected, 1e-12);
  }
}

TEST_F(SeamFXRender, NothingToDoReturnsTheLoopItself) {
  struct Case {
    const char* name;
    uint32_t frames;
    int64_t fade;
    bool bypassed;
    bool noSlots;
  };
  for (const auto& c : std::vector<Case>{{"no slot", 1000, 100, false, true},
                                         {"all bypassed", 1000, 100, true, false},
                                         {"seam of one frame", 1000, 1, false, false},
                                         {"loop of exactly two seams", 200, 100, false, false}}) {
    SCOPED_TRACE(c.name);
    std::string path = loop(2, c.frames);
    std::vector<FXOfflineRenderer::Slot> slots;
    if (!c.noSlots) slots.push_back(live(std::make_shared<DelayUnit>(0, 0), c.bypassed));
    EXPECT_EQ(SeamFX::render(path, c.fade, slots, 1.0f), path);
  }
  // One frame longer than two seams renders.
  std::string path = loop(2, 201);
  EXPECT_NE(SeamFX::render(path, 100, {live(std::make_shared<DelayUnit>(0, 0))}, 1.0f), path);
}

// Through an identity effect the wet second repetition is the loop itself, so any mix leaves it
// unchanged; mix 0 leaves every frame dry.
TEST_F(SeamFXRender, IdentityEffectOrMixZeroKeepsTheLoop) {
  for (float mix : {1.0f, 0.0f}) {
    SCOPED_TRACE(mix);
    std::string path = loop(2, 5000);
    std::string out = SeamFX::render(path, 500, {live(std::make_shared<DelayUnit>(0, 0))}, mix);
    ASSERT_NE(out, path);
    auto result = AudioFixtures::readAll(out);
    ASSERT_EQ(result.size(), 2u);
    ASSERT_EQ(result[0].size(), 5000u);
    EXPECT_LT(maxDifference(result, signal, 0, 5000), 1e-6f);
    EXPECT_EQ(AudioFileReader::open(out)->processingFormat().sampleRate, 8000);
  }
}

// A pure delay changes only the seam frames, each toward the delayed loop (which wraps around
// from the first repetition); a reported latency is read past, so the delay cancels out.
TEST_F(SeamFXRender, DelayChangesOnlyTheSeamAndLatencyIsCompensated) {
  const int64_t n = 6000, f = 400;
  const int delay = 137;
  std::string path = loop(2, uint32_t(n));
  auto delayed = AudioFixtures::readAll(SeamFX::render(path, f, {live(std::make_shared<DelayUnit>(delay, 0))}, 1.0f));
  ASSERT_EQ(delayed[0].size(), size_t(n));
  for (size_t c = 0; c < 2; ++c)
    for (int64_t a = 0; a < n; ++a) {
      float g = float(SeamFX::weight(a, n, f));
      float wet = signal[c][size_t((a - delay + n) % n)];
      float expected = g > 0 ? g * wet + (1 - g) * signal[c][size_t(a)] : signal[c][size_t(a)];
      ASSERT_NEAR(delayed[c][size_t(a)], expected, 1e-6f) << "frame " << a;
      if (a >= f && a < n - f) {
        ASSERT_EQ(delayed[c][size_t(a)], signal[c][size_t(a)]) << "frame " << a;
      }
    }
  EXPECT_GT(maxDifference(delayed, signal, 0, size_t(f)), 0.01f);

  auto compensated =
      AudioFixtures::readAll(SeamFX::render(path, f, {live(std::make_shared<DelayUnit>(delay, delay))}, 1.0f));
  EXPECT_LT(maxDifference(compensated, signal, 0, size_t(n)), 1e-6f);
}

// The output keeps the loop's rate, channels and sample format.
TEST_F(SeamFXRender, OutputKeepsTheLoopsFormat) {
  std::string path = folder.file("loop24.wav");
  auto data = AudioFixtures::testSignal(2, 3000);
  AudioFixtures::write(path, data, 22050, AudioFileType::wav, SampleEncoding::int24);
  auto out = AudioFileReader::open(SeamFX::render(path, 100, {live(std::make_shared<DelayUnit>(0, 0))}, 1.0f));
  EXPECT_EQ(out->length(), 3000);
  EXPECT_EQ(out->processingFormat().sampleRate, 22050);
  EXPECT_EQ(out->processingFormat().channelCount, 2u);
  EXPECT_EQ(out->fileFormat().linearPcmBitDepth, 24);
  EXPECT_FALSE(out->fileFormat().isFloat);
}

// The wet right channel is silenced: a mono loop through the stereo-only effect takes the mean
// of the two wet channels, a stereo loop keeps each channel's own wet signal.
TEST_F(SeamFXRender, ChannelMapping) {
  const int64_t n = 3000, f = 300;
  for (uint32_t channels : {1u, 2u}) {
    SCOPED_TRACE(channels);
    std::string path = loop(channels, uint32_t(n));
    auto unit = std::make_shared<DelayUnit>(0, 0);
    unit->stereoOnly = true;
    unit->rightGain = 0;
    auto result = AudioFixtures::readAll(SeamFX::render(path, f, {live(unit)}, 1.0f));
    ASSERT_EQ(result.size(), channels);
    for (uint32_t c = 0; c < channels; ++c)
      for (int64_t a = 0; a < n; ++a) {
        float g = float(SeamFX::weight(a, n, f));
        float dry = signal[c][size_t(a)];
        float wet = channels == 1 ? dry / 2 : (c == 0 ? dry : 0.0f);
        ASSERT_NEAR(result[c][size_t(a)], g > 0 ? g * wet + (1 - g) * dry : dry, 1e-6f) << c << " " << a;
      }
  }
}
