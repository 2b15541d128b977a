#pragma once
// Built-in modulated stereo reverb (aufx/mrev/appl). Stereo only: it refuses a mono layout.
// 0 mix %, 3 decay s, 4 pre-delay s, 10 brightness Hz, 12 modulation rate Hz, 13 modulation
// depth. Render thread: process().
#include "platform/dsp/ReverbCore.h"
#include "platform/plugins/BuiltinEffect.h"

class BuiltinMatrixReverb final : public BuiltinEffect {
 public:
  BuiltinMatrixReverb(ComponentCode code, std::string name);
  bool supportsChannels(int inputs, int outputs) const override { return inputs == 2 && outputs == 2; }
  double tailSeconds() const override;

 private:
  class Kernel;
  std::shared_ptr<PluginInstance::Kernel> createKernel(double sampleRate, int maxFrames, int channels,
                                                       const std::shared_ptr<PluginInstance::Kernel>&) override;
};
