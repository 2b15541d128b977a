#pragma once
// Time-pitch node (Rubber Band): shifts pitch by cents. Live, the stretcher runs on the node's
// worker thread behind a pair of sample rings, so the render thread only copies, and switching
// the shift on or off while playing crossfades; offline it runs synchronously on the rendering
// thread, so renders repeat bit for bit. Bypassed, the input passes through untouched.
// process() runs on the render thread.
#include "platform/graph/AudioNode.h"

#include <atomic>

class TimePitchKernel;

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
  void processLive(const ProcessArgs& args, TimePitchKernel& kernel, const float* const* in, uint32_t inChannels,
                   double ratio);

  std::atomic<float> cents_{0};
  std::atomic<bool> bypass_{false};
  std::atomic<float> overlap_{8};
  std::atomic<double> latency_{0};
  // Render thread.
  bool wasBypassed_ = false;                             // offline
  enum class Phase { idle, waiting, priming, running };  // live: the stretcher's state
  Phase phase_ = Phase::idle;
  const TimePitchKernel* kernel_ = nullptr;
  uint64_t generation_ = 0;
  int64_t fed_ = 0;
  float gain_ = 0;            // of the shifted signal against the dry one
  bool silentStart_ = false;  // started while nothing sounded, and still waiting
};
