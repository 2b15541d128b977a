#pragma once
// EQ node: a global gain in dB, and (with 6 bands) the six-band EQ. Bypassed, the input passes
// through untouched. Parameters may be set from any thread; process() runs on the render thread.
#include "platform/AudioNode.h"

#include <atomic>

class EqNode : public AudioNode {
 public:
  // 0 bands: a gain stage; 6 bands: the six-band EQ.
  explicit EqNode(uint32_t bands = 0) : bands_(bands) {}

  uint32_t bandCount() const { return bands_; }
  void setGlobalGain(float db) { gainDb_.store(db); }
  float globalGain() const { return gainDb_.load(); }
  void setBypass(bool bypass) { bypass_.store(bypass); }
  bool bypass() const { return bypass_.load(); }

  void process(const ProcessArgs& args) override;

 private:
  uint32_t bands_;
  std::atomic<float> gainDb_{0};
  std::atomic<bool> bypass_{false};
};
