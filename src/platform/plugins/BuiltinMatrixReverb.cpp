#include "platform/plugins/BuiltinMatrixReverb.h"

namespace {
std::vector<PluginParameter> table() {
  return {
      {0, "Dry/Wet Mix", 0, 100, 100, "%"},
      {3, "Decay Time", 0.1f, 10, 1.5f, "s"},
      {4, "Pre-Delay", 0, 0.2f, 0.025f, "s"},
      {10, "Brightness", 500, 20000, 7000, "Hz"},
      {12, "Modulation Rate", 0.01f, 10, 1, "Hz"},
      {13, "Modulation Depth", 0, 1, 0.5f, ""},
  };
}
}  // namespace

BuiltinMatrixReverb::BuiltinMatrixReverb(ComponentCode code, std::string name)
    : BuiltinEffect(code, std::move(name), table()) {}

double BuiltinMatrixReverb::tailSeconds() const { return double(value(4)) + double(value(3)); }

bool BuiltinMatrixReverb::prepareEffect(double sampleRate, int, int channels) {
  if (channels != 2) return false;
  core_.prepare(sampleRate, 2);
  return true;
}

void BuiltinMatrixReverb::processEffect(const float* const* in, float* const* out, int frames) {
  ReverbCore::Settings s;
  s.mix = value(0) / 100.0f;
  s.decaySeconds = value(3);
  s.preDelaySeconds = value(4);
  s.dampingHz = value(10);
  s.modulationRateHz = value(12);
  s.modulationDepth = value(13);
  core_.process(s, in, out, frames);
}
