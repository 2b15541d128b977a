#include "platform/media/FFT.h"

#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace {
// FFTW's planner is not thread-safe; execution of a finished plan is.
std::mutex& plannerLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

FFT::FFT(uint32_t log2n) : n_(1u << log2n) {
  std::lock_guard<std::mutex> guard(plannerLock());
  time_ = fftwf_alloc_real(n_);
  auto* spectrum = fftwf_alloc_complex(n_ / 2 + 1);
  spectrum_ = spectrum;
  if (!time_ || !spectrum) throw std::bad_alloc();
  forwardPlan_ = fftwf_plan_dft_r2c_1d(int(n_), time_, spectrum, FFTW_ESTIMATE);
  inversePlan_ = fftwf_plan_dft_c2r_1d(int(n_), spectrum, time_, FFTW_ESTIMATE);
}

FFT::~FFT() {
  std::lock_guard<std::mutex> guard(plannerLock());
  fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan_));
  fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan_));
  fftwf_free(time_);
  fftwf_free(spectrum_);
}

void FFT::forward(const float* input, float* real, float* imag) {
  auto* spectrum = static_cast<fftwf_complex*>(spectrum_);
  std::memcpy(time_, input, n_ * sizeof(float));
  fftwf_execute(static_cast<fftwf_plan>(forwardPlan_));
  const uint32_t half = n_ / 2;
  real[0] = 2.0f * spectrum[0][0];
  imag[0] = 2.0f * spectrum[half][0];
  for (uint32_t k = 1; k < half; ++k) {
    real[k] = 2.0f * spectrum[k][0];
    imag[k] = 2.0f * spectrum[k][1];
  }
}

void FFT::inverse(const float* real, const float* imag, float* output) {
  auto* spectrum = static_cast<fftwf_complex*>(spectrum_);
  const uint32_t half = n_ / 2;
  spectrum[0][0] = real[0];
  spectrum[0][1] = 0;
  spectrum[half][0] = imag[0];
  spectrum[half][1] = 0;
  for (uint32_t k = 1; k < half; ++k) {
    spectrum[k][0] = real[k];
    spectrum[k][1] = imag[k];
  }
  fftwf_execute(static_cast<fftwf_plan>(inversePlan_));
  std::memcpy(output, time_, n_ * sizeof(float));
}

std::vector<float> FFTWindow::hannNormalized(uint32_t n) {
  std::vector<float> w(n);
  for (uint32_t i = 0; i < n; ++i) w[i] = float(0.8165 * (1.0 - std::cos(2.0 * M_PI * double(i) / double(n))));
  return w;
}
