#include "platform/media/FFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

TEST(FFT, PackedOutputIsTwiceThePlainTransform) {
  constexpr uint32_t log2n = 5;
  constexpr uint32_t n = 1u << log2n;
  struct Case {
    const char* name;
    std::function<double(uint32_t)> signal;
    uint32_t bin;  // expected non-zero slot
    bool inImag;
    float value;
  };
  const Case cases[] = {
      {"DC lands in real[0]", [](uint32_t) { return 1.0; }, 0, false, 2.0f * n},
      {"Nyquist lands in imag[0]", [](uint32_t i) { return (i % 2) ? -1.0 : 1.0; }, 0, true, 2.0f * n},
      {"cosine at bin 3", [](uint32_t i) { return std::cos(2 * M_PI * 3 * i / n); }, 3, false, float(n)},
      {"sine at bin 5", [](uint32_t i) { return std::sin(2 * M_PI * 5 * i / n); }, 5, true, -float(n)},
  };
  FFT fft(log2n);
  for (const auto& c : cases) {
    std::vector<float> x(n), re(n / 2), im(n / 2);
    for (uint32_t i = 0; i < n; ++i) x[i] = float(c.signal(i));
    fft.forward(x.data(), re.data(), im.data());
    for (uint32_t k = 0; k < n / 2; ++k) {
      float expectRe = (!c.inImag && k == c.bin) ? c.value : 0.0f;
      float expectIm = (c.inImag && k == c.bin) ? c.value : 0.0f;
      EXPECT_NEAR(re[k], expectRe, 1e-3) << c.name << " real " << k;
      EXPECT_NEAR(im[k], expectIm, 1e-3) << c.name << " imag " << k;
    }
    std::vector<float> back(n);
    fft.inverse(re.data(), im.data(), back.data());
    for (uint32_t i = 0; i < n; ++i) EXPECT_NEAR(back[i], 2.0f * n * x[i], 1e-2) << c.name << " round trip " << i;
  }
}

TEST(FFTWindow, NormalizedHannIsPeriodicWithPeak1_633) {
  auto w = FFTWindow::hannNormalized(8);
  EXPECT_FLOAT_EQ(w[0], 0.0f);
  EXPECT_NEAR(w[4], 1.633f, 1e-6);
  EXPECT_NEAR(w[2], 0.8165f, 1e-6);
  EXPECT_NEAR(w[1], w[7], 1e-6);
}
