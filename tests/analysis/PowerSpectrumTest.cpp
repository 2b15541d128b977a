#include "analysis/PowerSpectrum.h"

#include <gtest/gtest.h>

#include <cmath>

// The silence and flux floors assume the packed FFT's scale and the 0.8165 window.
TEST(PowerSpectrum, CarriesPackedScaleAndNormalizedWindow) {
  const int n = 1024;
  PowerSpectrum spectrum(n);
  ASSERT_TRUE(spectrum.valid());
  EXPECT_NEAR(spectrum.window()[static_cast<size_t>(n / 2)], 2 * 0.8165f, 1e-6);
  std::vector<float> sine(n), power(n / 2);
  for (int i = 0; i < n; ++i) sine[static_cast<size_t>(i)] = static_cast<float>(std::cos(2 * M_PI * 64 * i / n));
  spectrum.power(sine.data(), power.data());
  // |X[64]| of the windowed cosine is 0.8165 · N / 2; the packed power is 4 ×.
  const double expected = 4 * std::pow(0.8165 * n / 2, 2);
  EXPECT_NEAR(power[64] / expected, 1.0, 1e-4);
  const std::vector<float> ones(n, 1.0f);
  spectrum.power(ones.data(), power.data());
  EXPECT_NEAR(power[0] / (4 * std::pow(0.8165 * n, 2)), 1.0, 1e-4);  // DC in value 0
  for (int bad : {0, 3, 1000}) EXPECT_FALSE(PowerSpectrum(bad).valid()) << bad;
}
