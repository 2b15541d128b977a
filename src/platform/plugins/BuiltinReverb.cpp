#include "platform/plugins/BuiltinReverb.h"

#include <cmath>

namespace {
std::vector<PluginParameter> reverbParameters() {
  return {
      {0, "Dry/Wet Mix", 0, 100, 100, "%"},
      {1, "Gain", -20, 20, 0, "dB"},
      {4, "Decay Time", 0.1f, 20, 1, "s"},
      {5, "Brightness", 500, 20000, 6000, "Hz"},
  };
}
}  // namespace

BuiltinReverb::BuiltinReverb(ComponentCode code, std::string name)
    : BuiltinEffect(code, std::move(name), reverbParameters()) {}

class BuiltinReverb::Kernel final : public PluginInstance::Kernel {
 public:
  Kernel(const BuiltinReverb& owner, double rate, int frames, int channelCount)
      : PluginInstance::Kernel(rate, frames, channelCount), owner_(owner) {
    core_.prepare(sampleRate, channels);
  }
  void reset() override { core_.reset(); }
  void process(const float* const* in, float* const* out, int frames, bool) override {
    ReverbCore::Settings s;
    s.mix = owner_.value(0) / 100.0f;
    s.gain = std::pow(10.0f, owner_.value(1) / 20.0f);
    s.decaySeconds = owner_.value(4);
    s.dampingHz = owner_.value(5);
    core_.process(s, in, out, frames);
  }

 private:
  const BuiltinReverb& owner_;
  ReverbCore core_;
};

std::shared_ptr<PluginInstance::Kernel> BuiltinReverb::createKernel(double sampleRate, int maxFrames, int channels,
                                                                    const std::shared_ptr<PluginInstance::Kernel>&) {
  if (channels != 1 && channels != 2) return nullptr;
  return std::make_shared<Kernel>(*this, sampleRate, maxFrames, channels);
}
