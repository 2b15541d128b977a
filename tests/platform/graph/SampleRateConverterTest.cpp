#include "platform/graph/SampleRateConverter.h"

#include "platform/graph/RenderThread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <optional>
#include <vector>

TEST(SampleRateConverter, PullsItsInputAndKeepsPitchAndLength) {
  struct Case {
    double from;
    double to;
    SampleRateConverter::Quality quality;
  };
  const Case cases[] = {
      {44100, 48000, SampleRateConverter::Quality::high},
      {48000, 44100, SampleRateConverter::Quality::veryHigh},
      {96000, 44100, SampleRateConverter::Quality::high},
  };
  for (const auto& c : cases) {
    const uint32_t inputFrames = uint32_t(c.from);  // one second
    uint32_t pulled = 0;
    auto pull = [&](float* const* channels, uint32_t maxFrames) {
      uint32_t n = std::min(maxFrames, inputFrames - pulled);
      for (uint32_t i = 0; i < n; ++i) {
        double t = double(pulled + i) / c.from;
        channels[0][i] = float(0.5 * std::sin(2 * M_PI * 1000 * t));
        channels[1][i] = -channels[0][i];
      }
      pulled += n;
      return n;
    };
    SampleRateConverter converter(c.from, c.to, 2, c.quality, 1000);
    std::vector<float> left, right;
    std::vector<float> l(777), r(777);
    float* out[] = {l.data(), r.data()};
    while (uint32_t n = converter.render(out, 777, pull)) {
      left.insert(left.end(), l.begin(), l.begin() + n);
      right.insert(right.end(), r.begin(), r.begin() + n);
    }
    EXPECT_NEAR(double(left.size()), c.to, 2) << c.from << " -> " << c.to;
    double worst = 0;
    for (size_t i = size_t(c.to * 0.1); i < size_t(c.to * 0.9); ++i) {
      double ideal = 0.5 * std::sin(2 * M_PI * 1000 * double(i) / c.to);
      worst = std::max(worst, std::fabs(left[i] - ideal));
      ASSERT_EQ(right[i], -left[i]);
    }
    EXPECT_LT(worst, 1e-3) << c.from << " -> " << c.to;
  }
}

// A live mixer primes its converter; the stream must come out as an unprimed one's and, once
// primed, render without allocating (the trap of debug and sanitized builds stops it otherwise).
TEST(SampleRateConverter, APrimedConverterStreamsAsBeforeWithoutAllocating) {
  struct Case {
    double from;
    double to;
    SampleRateConverter::Quality quality;
  };
  const Case cases[] = {
      {44100, 48000, SampleRateConverter::Quality::high},
      {48000, 44100, SampleRateConverter::Quality::high},
      {96000, 44100, SampleRateConverter::Quality::veryHigh},
      {22050, 48000, SampleRateConverter::Quality::high},
  };
  const uint32_t steps[] = {512, 64, 1000, 4096, 17, 256};
  for (const auto& c : cases) {
    // As the mixer pulls: the source never ends, so the converter never flushes.
    auto stream = [&](bool primed) {
      uint64_t pulled = 0;
      auto pull = [&](float* const* channels, uint32_t maxFrames) {
        for (uint32_t i = 0; i < maxFrames; ++i) {
          channels[0][i] = float(0.5 * std::sin(0.05 * double(pulled + i)));
          channels[1][i] = float(0.5 * std::cos(0.013 * double(pulled + i)));
        }
        pulled += maxFrames;
        return maxFrames;
      };
      SampleRateConverter converter(c.from, c.to, 2, c.quality, 256);
      if (primed) converter.primeForRenderThread();
      std::vector<float> made(size_t(c.to) * 10 * 2);
      std::vector<float> l(4096), r(4096);
      float* out[] = {l.data(), r.data()};
      size_t at = 0;
      {
        // Only the primed one renders as on the render thread: the other allocates as it settles.
        std::optional<RenderThread::Scope> scope;
        if (primed) scope.emplace();
        for (size_t step = 0; at + 4096 <= made.size() / 2; ++step) {
          const uint32_t n = converter.render(out, steps[step % std::size(steps)], pull);
          for (uint32_t i = 0; i < n; ++i) {
            made[2 * (at + i)] = l[i];
            made[2 * (at + i) + 1] = r[i];
          }
          at += n;
        }
      }
      made.resize(2 * at);
      return made;
    };
    const std::vector<float> reference = stream(false);
    const std::vector<float> primed = stream(true);
    ASSERT_EQ(primed.size(), reference.size());
    // A fresh converter's first frames take a signal's onset a little differently; then, rounding.
    for (size_t i = 0; i < primed.size(); ++i)
      ASSERT_NEAR(primed[i], reference[i], i < 16 ? 0.05 : 1e-5) << c.from << " -> " << c.to << " at " << i / 2;
  }
}
