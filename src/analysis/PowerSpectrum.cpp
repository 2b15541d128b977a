/*
 * Computes windowed power spectra with an FFT object and two half-length output arrays that are
 * made once in the constructor and reused by each call. A bad size or an exception while making
 * them leaves valid() false and the FFT pointer null, so valid() has to be checked before asking
 * for power.
 */
#include "analysis/PowerSpectrum.h"

#include "platform/media/FFT.h"

struct PowerSpectrum::Impl {
  explicit Impl(uint32_t log2n, int n)
      : fft(log2n), real(static_cast<size_t>(n / 2)), imag(static_cast<size_t>(n / 2)) {}
  FFT fft;
  std::vector<float> real;
  std::vector<float> imag;
};

PowerSpectrum::PowerSpectrum(int n) : n_(n) {
  // n & (n - 1) clears the lowest set bit, so it is zero for 2048 but 1024 for 3072.
  if (n < 4 || (n & (n - 1)) != 0) return;
  uint32_t log2n = 0;
  while ((1 << log2n) < n) ++log2n;
  try {
    impl_ = new Impl(log2n, n);
  } catch (const std::exception&) {
    return;
  }
  window_ = FFTWindow::hannNormalized(static_cast<uint32_t>(n));
  frame_.resize(static_cast<size_t>(n));
  valid_ = true;
}

PowerSpectrum::~PowerSpectrum() { delete impl_; }

void PowerSpectrum::applyWindow(const float* samples, float* windowed) const {
  for (int i = 0; i < n_; ++i) windowed[i] = samples[i] * window_[static_cast<size_t>(i)];
}

void PowerSpectrum::powerOfWindowed(const float* windowed, float* power) {
  impl_->fft.forward(windowed, impl_->real.data(), impl_->imag.data());
  const auto half = static_cast<size_t>(n_ / 2);
  for (size_t k = 0; k < half; ++k) power[k] = impl_->real[k] * impl_->real[k] + impl_->imag[k] * impl_->imag[k];
}

void PowerSpectrum::power(const float* samples, float* out) {
  applyWindow(samples, frame_.data());
  powerOfWindowed(frame_.data(), out);
}
