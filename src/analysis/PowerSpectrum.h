#pragma once
// Windowed power spectra of fixed-length frames. The values carry the packed real FFT's scale
// (4 × the plain DFT's squared magnitudes) and the window is the "normalized" Hann window, so
// the absolute floors of the fingerprint and the transient finder hold. One object per thread.
#include <span>
#include <vector>

class PowerSpectrum {
 public:
  // n must be a power of two of at least 4; otherwise valid() is false.
  explicit PowerSpectrum(int n);
  ~PowerSpectrum();
  PowerSpectrum(const PowerSpectrum&) = delete;
  PowerSpectrum& operator=(const PowerSpectrum&) = delete;

  bool valid() const { return valid_; }
  int size() const { return n_; }
  const std::vector<float>& window() const { return window_; }

  // Multiplies n samples by the window into `windowed` (n values).
  void applyWindow(const float* samples, float* windowed) const;
  // Power of n already windowed samples: n/2 values; value 0 holds DC² + Nyquist² together,
  // value k the power of bin k.
  void powerOfWindowed(const float* windowed, float* power);
  // Window then power, using an internal frame buffer.
  void power(const float* samples, float* power);

 private:
  int n_ = 0;
  bool valid_ = false;
  std::vector<float> window_;
  std::vector<float> frame_;
  struct Impl;
  Impl* impl_ = nullptr;
};
