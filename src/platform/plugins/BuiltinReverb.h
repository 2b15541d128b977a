#pragma once
// Built-in reverb (aufx/rvb2/appl), mono or stereo, unmodulated. 0 mix %, 1 gain dB,
// 4 decay s, 5 brightness Hz. Render thread: process().
#include "platform/dsp/ReverbCore.h"
#include "platform/plugins/BuiltinEffect.h"

class BuiltinReverb final : public BuiltinEffect {
 public:
  BuiltinReverb(ComponentCode code, std::string name);
  bool supportsChannels(int inputs, int outputs) const override {
    return inputs == outputs && (inputs == 1 || inputs == 2);
  }
  double tailSeconds() const override { return double(value(4)); }

 private:
  class Kernel;
  std::shared_ptr<PluginInstance::Kernel> createKernel(double sampleRate, int maxFrames, int channels,
                                                       const std::shared_ptr<PluginInstance::Kernel>&) override;
};
