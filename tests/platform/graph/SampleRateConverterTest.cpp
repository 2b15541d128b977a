#include "platform/graph/SampleRateConverter.h"

#include <gtest/gtest.h>

#include <cmath>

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
