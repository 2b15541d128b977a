#include "platform/dsp/ReverbCore.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double lineMilliseconds[4] = {29.7, 37.1, 41.1, 43.7};
constexpr double maxModulationSamples = 24;
constexpr double maxPreDelaySeconds = 0.5;
// Each line's modulation runs at the set rate times its own ratio (powers of the fourth root of
// two, so no two lines ever come back into step): like a real modulated reverb, the sum never
// repeats with a whole number of seconds.
constexpr double modulationRatios[4] = {1.0, 1.189207115002721, 0.8408964152537145, 1.4142135623730951};
}  // namespace

void ReverbCore::prepare(double sampleRate, int channels) {
  rate_ = sampleRate;
  channels_ = channels;
  preDelay_.assign(size_t(maxPreDelaySeconds * sampleRate) + 2, 0.0f);
  for (int i = 0; i < 4; ++i) {
    lines_[i].length = size_t(std::lround(lineMilliseconds[i] * sampleRate / 1000.0));
    lines_[i].buffer.assign(lines_[i].length + size_t(maxModulationSamples) + 4, 0.0f);
  }
  reset();
}

void ReverbCore::reset() {
  std::fill(preDelay_.begin(), preDelay_.end(), 0.0f);
  preDelayIndex_ = 0;
  for (auto& line : lines_) {
    std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
    line.lowpass = 0;
    line.write = 0;
  }
  for (int i = 0; i < 4; ++i) phases_[i] = i * M_PI / 2;
}

void ReverbCore::process(const Settings& s, const float* const* in, float* const* out, int frames) {
  if (preDelay_.empty()) return;
  const size_t preLength = preDelay_.size();
  const size_t preDelay = std::min(preLength - 1, size_t(std::lround(double(s.preDelaySeconds) * rate_)));
  const double decay = std::max(0.01, double(s.decaySeconds));
  float feedback[4];
  for (int i = 0; i < 4; ++i) feedback[i] = float(std::pow(10.0, -3.0 * double(lines_[i].length) / (decay * rate_)));
  const float damp = float(std::exp(-2 * M_PI * std::clamp(double(s.dampingHz), 20.0, rate_ / 2) / rate_));
  const double depth = std::clamp(double(s.modulationDepth), 0.0, 1.0) * maxModulationSamples;
  const double phaseStep = 2 * M_PI * std::max(0.0, double(s.modulationRateHz)) / rate_;

  for (int f = 0; f < frames; ++f) {
    float dryMono = channels_ == 1 ? in[0][f] : 0.5f * (in[0][f] + in[1][f]);
    preDelay_[preDelayIndex_] = dryMono;
    float input = preDelay_[(preDelayIndex_ + preLength - preDelay) % preLength];
    preDelayIndex_ = (preDelayIndex_ + 1) % preLength;

    float taps[4];
    for (int i = 0; i < 4; ++i) {
      Line& line = lines_[i];
      const size_t size = line.buffer.size();
      double offset = double(line.length);
      if (depth > 0) offset -= depth * 0.5 * (1 + std::sin(phases_[i]));
      double readPos = double(line.write) - offset;
      while (readPos < 0) readPos += double(size);
      size_t i0 = size_t(readPos) % size;
      size_t i1 = (i0 + 1) % size;
      float frac = float(readPos - std::floor(readPos));
      float v = line.buffer[i0] + (line.buffer[i1] - line.buffer[i0]) * frac;
      line.lowpass = v + damp * (line.lowpass - v);
      taps[i] = line.lowpass;
    }
    // Householder feedback matrix: x - 2/N * sum.
    const float sum = 0.5f * (taps[0] + taps[1] + taps[2] + taps[3]);
    for (int i = 0; i < 4; ++i) {
      Line& line = lines_[i];
      line.buffer[line.write] = input + feedback[i] * (taps[i] - sum);
      line.write = (line.write + 1) % line.buffer.size();
    }
    for (int i = 0; i < 4; ++i) {
      phases_[i] += phaseStep * modulationRatios[i];
      if (phases_[i] > 2 * M_PI) phases_[i] -= 2 * M_PI;
    }

    const float left = 0.5f * (taps[0] + taps[2]) * s.gain;
    const float right = 0.5f * (taps[1] + taps[3]) * s.gain;
    if (channels_ == 1) {
      out[0][f] = in[0][f] * (1 - s.mix) + 0.5f * (left + right) * s.mix;
    } else {
      const float l = in[0][f], r = in[1][f];
      out[0][f] = l * (1 - s.mix) + left * s.mix;
      out[1][f] = r * (1 - s.mix) + right * s.mix;
    }
  }
}
