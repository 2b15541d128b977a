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
  void reset() override;

 private:
  bool prepareEffect(double sampleRate, int maxFrames, int channels) override;
  void processEffect(const float* const* in, float* const* out, int frames) override;
  struct Channel {
    float held = 0;
    double counter = 0;
  };
  std::vector<Channel> channels_;
  double rate_ = 44100;
};
