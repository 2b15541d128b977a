#include "platform/dsp/EQUnit.h"

#include <algorithm>
#include <cmath>
#include <complex>

EQUnit::EQUnit(uint32_t numberOfBands) : bandCount_(numberOfBands), shared_(new SharedBand[numberOfBands]) {}

EQUnit::~EQUnit() = default;

EQUnitBand EQUnit::band(uint32_t index) const {
  const auto& s = shared_[index];
  return EQUnitBand{EQFilterType(s.filterType.load()), s.frequency.load(), s.bandwidth.load(), s.gain.load(),
                    s.bypass.load()};
}

void EQUnit::setBand(uint32_t index, const EQUnitBand& band) {
  if (index >= bandCount_) return;
  auto& s = shared_[index];
  s.filterType.store(int(band.filterType));
  s.frequency.store(band.frequency);
  s.bandwidth.store(band.bandwidth);
  s.gain.store(band.gain);
  s.bypass.store(band.bypass);
  version_.fetch_add(1, std::memory_order_release);
}

void EQUnit::setBypass(bool bypass) {
  bypass_.store(bypass);
  version_.fetch_add(1, std::memory_order_release);
}

void EQUnit::setGlobalGain(float db) {
  globalGain_.store(std::clamp(db, -96.0f, 24.0f));
  version_.fetch_add(1, std::memory_order_release);
}

void EQUnit::prepare(double sampleRate, uint32_t maxChannels) {
  sampleRate_ = sampleRate > 0 ? sampleRate : 44100;
  maxChannels_ = maxChannels;
  coefficients_.assign(bandCount_, Coefficients{});
  state_.assign(size_t(maxChannels) * bandCount_ * 2, 0.0);
  seenVersion_ = 0;
}

void EQUnit::reset() { std::fill(state_.begin(), state_.end(), 0.0); }

EQUnit::Coefficients EQUnit::design(const EQUnitBand& band, double sampleRate) const {
  Coefficients c;
  if (band.bypass) return c;
  const double nyquist = sampleRate / 2;
  const double f0 = std::clamp(double(band.frequency), 1.0, nyquist * 0.98);
  const double w0 = 2 * M_PI * f0 / sampleRate;
  const double cw = std::cos(w0);
  const double sw = std::sin(w0);
  const double A = std::pow(10.0, double(band.gain) / 40.0);
  double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
  switch (band.filterType) {
    case EQFilterType::parametric: {
      if (band.gain == 0) return c;
      const double bw = std::max(double(band.bandwidth), 0.01);
      const double alpha = sw * std::sinh(std::log(2.0) / 2 * bw * w0 / sw);
      b0 = 1 + alpha * A;
      b1 = -2 * cw;
      b2 = 1 - alpha * A;
      a0 = 1 + alpha / A;
      a1 = -2 * cw;
      a2 = 1 - alpha / A;
      break;
    }
    case EQFilterType::lowShelf:
    case EQFilterType::highShelf: {
      if (band.gain == 0) return c;
      const double alpha = sw / 2 * std::sqrt(2.0);  // slope 1
      const double root = 2 * std::sqrt(A) * alpha;
      if (band.filterType == EQFilterType::lowShelf) {
        b0 = A * ((A + 1) - (A - 1) * cw + root);
        b1 = 2 * A * ((A - 1) - (A + 1) * cw);
        b2 = A * ((A + 1) - (A - 1) * cw - root);
        a0 = (A + 1) + (A - 1) * cw + root;
        a1 = -2 * ((A - 1) + (A + 1) * cw);
        a2 = (A + 1) + (A - 1) * cw - root;
      } else {
        b0 = A * ((A + 1) + (A - 1) * cw + root);
        b1 = -2 * A * ((A - 1) + (A + 1) * cw);
        b2 = A * ((A + 1) + (A - 1) * cw - root);
        a0 = (A + 1) - (A - 1) * cw + root;
        a1 = 2 * ((A - 1) - (A + 1) * cw);
        a2 = (A + 1) - (A - 1) * cw - root;
      }
      break;
    }
    case EQFilterType::lowPass:
    case EQFilterType::highPass: {
      const double alpha = sw / (2 * M_SQRT1_2);
      const bool low = band.filterType == EQFilterType::lowPass;
      b0 = low ? (1 - cw) / 2 : (1 + cw) / 2;
      b1 = low ? (1 - cw) : -(1 + cw);
      b2 = b0;
      a0 = 1 + alpha;
      a1 = -2 * cw;
      a2 = 1 - alpha;
      break;
    }
  }
  c.b0 = b0 / a0;
  c.b1 = b1 / a0;
  c.b2 = b2 / a0;
  c.a1 = a1 / a0;
  c.a2 = a2 / a0;
  c.active = true;
  return c;
}

void EQUnit::refreshCoefficients() {
  uint32_t version = version_.load(std::memory_order_acquire);
  if (version == seenVersion_) return;
  seenVersion_ = version;
  anyActive_ = false;
  for (size_t b = 0; b < bandCount_; ++b) {
    Coefficients next = design(band(uint32_t(b)), sampleRate_);
    // A band that comes back starts from rest, so no stale memory clicks.
    if (next.active && !coefficients_[b].active) {
      for (uint32_t ch = 0; ch < maxChannels_; ++ch) {
        state_[(size_t(ch) * bandCount_ + b) * 2] = state_[(size_t(ch) * bandCount_ + b) * 2 + 1] = 0;
      }
    }
    coefficients_[b] = next;
    anyActive_ = anyActive_ || next.active;
  }
  linearGain_ = float(std::pow(10.0, double(globalGain_.load()) / 20.0));
}

void EQUnit::processInPlace(float* const* channels, uint32_t channelCount, uint32_t frames) {
  if (coefficients_.size() != bandCount_) return;  // not prepared
  refreshCoefficients();
  if (bypass_.load(std::memory_order_relaxed)) return;
  const bool unity = globalGain_.load(std::memory_order_relaxed) == 0.0f;
  if (!anyActive_ && unity) return;
  const uint32_t n = std::min(channelCount, maxChannels_);
  for (uint32_t ch = 0; ch < n; ++ch) {
    float* x = channels[ch];
    for (size_t b = 0; b < bandCount_; ++b) {
      const Coefficients& c = coefficients_[b];
      if (!c.active) continue;
      double* z = &state_[(size_t(ch) * bandCount_ + b) * 2];
      double z1 = z[0], z2 = z[1];
      for (uint32_t i = 0; i < frames; ++i) {
        const double in = x[i];
        const double out = c.b0 * in + z1;
        z1 = c.b1 * in - c.a1 * out + z2;
        z2 = c.b2 * in - c.a2 * out;
        x[i] = float(out);
      }
      // Keep denormals out of the memories during silence.
      z[0] = std::fabs(z1) < 1e-30 ? 0.0 : z1;
      z[1] = std::fabs(z2) < 1e-30 ? 0.0 : z2;
    }
    if (!unity) {
      for (uint32_t i = 0; i < frames; ++i) x[i] *= linearGain_;
    }
  }
}

double EQUnit::responseDb(double frequency) const {
  if (bypass()) return 0;
  const double w = 2 * M_PI * frequency / sampleRate_;
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = z1 * z1;
  double db = globalGain();
  for (size_t b = 0; b < bandCount_; ++b) {
    Coefficients c = design(band(uint32_t(b)), sampleRate_);
    if (!c.active) continue;
    std::complex<double> h = (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
    db += 20 * std::log10(std::abs(h));
  }
  return db;
}
