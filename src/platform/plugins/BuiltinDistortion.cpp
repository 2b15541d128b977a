#include "platform/plugins/BuiltinDistortion.h"

#include <cmath>

namespace {
std::vector<PluginParameter> distortionParameters() {
  return {
      {3, "Decimation", 0, 100, 50, "%"},     {4, "Rounding", 0, 100, 0, "%"},
      {5, "Decimation Mix", 0, 100, 50, "%"}, {14, "Soft Clip Gain", -80, 20, -6, "dB"},
      {15, "Final Mix", 0, 100, 50, "%"},
  };
}
}  // namespace

BuiltinDistortion::BuiltinDistortion(ComponentCode code, std::string name)
    : BuiltinEffect(code, std::move(name), distortionParameters()) {}

class BuiltinDistortion::Kernel final : public PluginInstance::Kernel {
 public:
  Kernel(const BuiltinDistortion& owner, double rate, int frames, int channelCount)
      : PluginInstance::Kernel(rate, frames, channelCount), owner_(owner), channels_(size_t(channels)) {}

  void reset() override {
    for (auto& c : channels_) c = Channel{};
  }

  void process(const float* const* in, float* const* out, int frames, bool) override {
    const float decimation = owner_.value(3) / 100.0f;
    const float rounding = owner_.value(4) / 100.0f;
    const float decimationMix = owner_.value(5) / 100.0f;
    const float clipGain = std::pow(10.0f, owner_.value(14) / 20.0f);
    const float finalMix = owner_.value(15) / 100.0f;
    // Hold length in seconds so the effect sounds alike at every rate: up to 2 ms.
    const double holdFrames = 1.0 + double(decimation) * 0.002 * sampleRate;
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

 private:
  struct Channel {
    float held = 0;
    double counter = 0;
  };
  const BuiltinDistortion& owner_;
  std::vector<Channel> channels_;
};

std::shared_ptr<PluginInstance::Kernel> BuiltinDistortion::createKernel(
    double sampleRate, int maxFrames, int channels, const std::shared_ptr<PluginInstance::Kernel>&) {
  if (channels != 1 && channels != 2) return nullptr;
  return std::make_shared<Kernel>(*this, sampleRate, maxFrames, channels);
}
