#include "platform/plugins/BuiltinReverb.h"

#include <cmath>

namespace {
std::vector<PluginParameter> table() {
  return {
      {0, "Dry/Wet Mix", 0, 100, 100, "%"},
      {1, "Gain", -20, 20, 0, "dB"},
      {4, "Decay Time", 0.1f, 20, 1, "s"},
      {5, "Brightness", 500, 20000, 6000, "Hz"},
  };
}
}  // namespace

BuiltinReverb::BuiltinReverb(ComponentCode code, std::string name) : BuiltinEffect(code, std::move(name), table()) {}

bool BuiltinReverb::prepareEffect(double sampleRate, int, int channels) {
  if (channels != 1 && channels != 2) return false;
  core_.prepare(sampleRate, channels);
  return true;
}

void BuiltinReverb::processEffect(const float* const* in, float* const* out, int frames) {
  ReverbCore::Settings s;
  s.mix = value(0) / 100.0f;
  s.gain = std::pow(10.0f, value(1) / 20.0f);
  s.decaySeconds = value(4);
  s.dampingHz = value(5);
  core_.process(s, in, out, frames);
}
