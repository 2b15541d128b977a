#pragma once
// Real FFT with the desktop platform's conventions, which the level thresholds of the meters
// and analysers assume: packed output (DC in real[0], Nyquist in imag[0]) and a forward
// transform of 2 x the plain DFT (squared magnitudes 4 x). Transforms allocate nothing and may
// run on the render thread; construction allocates and may run on any thread.
#include <cstdint>
#include <vector>

class FFT {
 public:
  // A transform of 2^log2n points (log2n 1 ... 24).
  explicit FFT(uint32_t log2n);
  ~FFT();
  FFT(const FFT&) = delete;
  FFT& operator=(const FFT&) = delete;

  uint32_t size() const { return n_; }

  // input: size() samples; real, imag: size()/2 each.
  // real[0] = 2 x DC, imag[0] = 2 x Nyquist, real[k] + i imag[k] = 2 x X[k] for 0 < k < size()/2,
  // where X[k] = sum x[n] e^(-2 pi i k n / N).
  void forward(const float* input, float* real, float* imag);
  // The inverse of the packed form; forward followed by inverse gives 2 x size() x the input.
  void inverse(const float* real, const float* imag, float* output);

 private:
  uint32_t n_;
  float* time_;
  void* spectrum_;
  void* forwardPlan_;
  void* inversePlan_;
};

namespace FFTWindow {
// The platform's "normalized" Hann window: 0.8165 x (1 - cos(2 pi n / N)), periodic (denominator N).
std::vector<float> hannNormalized(uint32_t n);
}  // namespace FFTWindow
