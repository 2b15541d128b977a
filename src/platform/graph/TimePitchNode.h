#pragma once
// Time-pitch node (Rubber Band): shifts pitch by cents. Live, the stretcher runs on the node's
// worker thread behind a pair of sample rings, so the render thread only copies; offline it
// runs synchronously on the rendering thread, so renders repeat bit for bit. Bypassed, the
// input passes through untouched. process() runs on the render thread.
#include "platform/graph/AudioNode.h"

#include <atomic>

class TimePitchNode : public AudioNode {
 public:
  // -2400 ... 2400 cents; any thread.
  void setPitch(float cents);
  float pitch() const { return cents_.load(); }
  void setBypass(bool bypass) { bypass_.store(bypass); }
  bool bypass() const { return bypass_.load(); }
  // Kept for callers that set it; the stretcher picks its own windows.
  void setOverlap(float overlap) { overlap_.store(overlap); }
  float overlap() const { return overlap_.load(); }

  // The delay the active node adds: the worker's cushion plus the stretcher's own delay.
  double latencySeconds() const override;

  std::shared_ptr<NodeKernel> makeKernel(const AudioFormat& input, const AudioFormat& output,
                                         uint32_t maxFrames) override;
  void process(const ProcessArgs& args) override;

 private:
  std::atomic<float> cents_{0};
  std::atomic<bool> bypass_{false};
  std::atomic<float> overlap_{8};
  std::atomic<double> latency_{0};
  bool wasBypassed_ = false;  // render thread
};
