#include "platform/plugins/BuiltinMatrixReverb.h"

namespace {
std::vector<PluginParameter> matrixReverbParameters() {
  return {
      {0, "Dry/Wet Mix", 0, 100, 100, "%"},        {3, "Decay Time", 0.1f, 10, 1.5f, "s"},
      {4, "Pre-Delay", 0, 0.2f, 0.025f, "s"},      {10, "Brightness", 500, 20000, 7000, "Hz"},
      {12, "Modulation Rate", 0.01f, 10, 1, "Hz"}, {13, "Modulation Depth", 0, 1, 0.2f, ""},
  };
}
}  // namespace

BuiltinMatrixReverb::BuiltinMatrixReverb(ComponentCode code, std::string name)
    : BuiltinEffect(code, std::move(name), matrixReverbParameters()) {}

double BuiltinMatrixReverb::tailSeconds() const { return double(value(4)) + double(value(3)); }

class BuiltinMatrixReverb::Kernel final : public PluginInstance::Kernel {
 public:
  Kernel(const BuiltinMatrixReverb& owner, double rate, int frames)
      : PluginInstance::Kernel(rate, frames, 2), owner_(owner) {
    core_.prepare(sampleRate, 2);
  }
  void reset() override { core_.reset(); }
  void process(const float* const* in, float* const* out, int frames, bool) override {
    ReverbCore::Settings s;
    s.mix = owner_.value(0) / 100.0f;
    s.decaySeconds = owner_.value(3);
    s.preDelaySeconds = owner_.value(4);
    s.dampingHz = owner_.value(10);
    s.modulationRateHz = owner_.value(12);
    s.modulationDepth = owner_.value(13);
    core_.process(s, in, out, frames);
  }

 private:
  const BuiltinMatrixReverb& owner_;
  ReverbCore core_;
};

std::shared_ptr<PluginInstance::Kernel> BuiltinMatrixReverb::createKernel(
    double sampleRate, int maxFrames, int channels, const std::shared_ptr<PluginInstance::Kernel>&) {
  if (channels != 2) return nullptr;
  return std::make_shared<Kernel>(*this, sampleRate, maxFrames);
}
