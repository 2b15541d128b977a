#include "platform/plugins/BuiltinDistortion.h"

#include <cmath>

namespace {
std::vector<PluginParameter> table() {
  return {
      {3, "Decimation", 0, 100, 50, "%"},
      {4, "Rounding", 0, 100, 0, "%"},
      {5, "Decimation Mix", 0, 100, 50, "%"},
      {14, "Soft Clip Gain", -80, 20, -6, "dB"},
      {15, "Final Mix", 0, 100, 50, "%"},
  };
}
}  // namespace

BuiltinDistortion::BuiltinDistortion(ComponentCode code, std::string name)
    : BuiltinEffect(code, std::move(name), table()) {}

bool BuiltinDistortion::prepareEffect(double sampleRate, int, int channels) {
  if (channels != 1 && channels != 2) return false;
  rate_ = sampleRate;
  channels_.assign(size_t(channels), Channel{});
  return true;
}

void BuiltinDistortion::reset() {
  for (auto& c : channels_) c = Channel{};
}

void BuiltinDistortion::processEffect(const float* const* in, float* const* out, int frames) {
  const float decimation = value(3) / 100.0f;
  const float rounding = value(4) / 100.0f;
  const float decimationMix = value(5) / 100.0f;
  const float clipGain = std::pow(10.0f, value(14) / 20.0f);
  const float finalMix = value(15) / 100.0f;
  // Hold length in seconds so the effect sounds alike at every rate: up to 2 ms.
  const double holdFrames = 1.0 + double(decimation) * 0.002 * rate_;
  // Rounding to fewer levels: 2^16 ... 2^2 steps.
  const float levels = std::pow(2.0f, 16.0f - 14.0f * rounding);
  for (size_t c = 0; c < channels_.size(); ++c) {
    Channel& ch = channels_[c];
    for (int i = 0; i < frames; ++i) {
      const float x = in[c][i];
      if (ch.counter <= 0) {
        ch.held = std::round(x * levels) / levels;
        ch.counter += holdFrames;
      }
      ch.counter -= 1;
      const float decimated = x + (ch.held - x) * decimationMix;
      const float clipped = std::tanh(decimated / clipGain) * clipGain;
      out[c][i] = x + (clipped - x) * finalMix;
    }
  }
}
