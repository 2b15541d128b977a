#pragma once
// Built-in stereo/mono delay (aufx/dely/appl): 0 mix %, 1 time s, 2 feedback %, 3 low-pass Hz.
// Render thread: process(). A mix of 0 returns the input unchanged.
#include "platform/plugins/BuiltinEffect.h"

class BuiltinDelay final : public BuiltinEffect {
 public:
  BuiltinDelay(ComponentCode code, std::string name);
  bool supportsChannels(int inputs, int outputs) const override;
  double tailSeconds() const override;
  void reset() override;

 private:
  bool prepareEffect(double sampleRate, int maxFrames, int channels) override;
  void processEffect(const float* const* in, float* const* out, int frames) override;

  struct Channel {
    std::vector<float> line;
    float x1 = 0, y1 = 0;  // low-pass memory
  };
  std::vector<Channel> channels_;
  size_t writeIndex_ = 0;
  double rate_ = 44100;
};
