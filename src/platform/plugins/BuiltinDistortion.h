#pragma once
// Built-in distortion (aufx/dist/appl): sample-and-hold decimation with rounding, soft
// clipping and a final dry/wet mix. Deterministic. Render thread: process().
#include "platform/plugins/BuiltinEffect.h"

class BuiltinDistortion final : public BuiltinEffect {
 public:
  BuiltinDistortion(ComponentCode code, std::string name);
  bool supportsChannels(int inputs, int outputs) const override {
    return inputs == outputs && (inputs == 1 || inputs == 2);
  }

 private:
  class Kernel;
  std::shared_ptr<PluginInstance::Kernel> createKernel(double sampleRate, int maxFrames, int channels,
                                                       const std::shared_ptr<PluginInstance::Kernel>&) override;
};
