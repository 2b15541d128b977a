#pragma once
// Built-in stereo/mono delay (aufx/dely/appl): 0 mix %, 1 time s, 2 feedback %, 3 low-pass Hz.
// Render thread: process(). A mix of 0 returns the input unchanged.
#include "platform/plugins/BuiltinEffect.h"

class BuiltinDelay final : public BuiltinEffect {
 public:
  BuiltinDelay(ComponentCode code, std::string name);
  bool supportsChannels(int inputs, int outputs) const override;
  double tailSeconds() const override;

 private:
  class Kernel;
  std::shared_ptr<PluginInstance::Kernel> createKernel(double sampleRate, int maxFrames, int channels,
                                                       const std::shared_ptr<PluginInstance::Kernel>&) override;
};
