#pragma once
// An effect instance (a plug-in or a built-in effect) as the graph hosts it. makeKernel() runs
// on a control thread for each new pair of formats and gives the render state the plan owns;
// process() runs on the render thread, with the render thread's rules. Resets are the
// instance's business, on the control side.
#include "platform/graph/AudioNode.h"

#include <cstdint>
#include <memory>

class EffectUnit {
 public:
  virtual ~EffectUnit() = default;
  // Null when the unit refuses the formats (the node then passes its input through).
  virtual std::shared_ptr<NodeKernel> makeKernel(const AudioFormat& input, const AudioFormat& output,
                                                 uint32_t maxFrames) = 0;
  virtual void process(NodeKernel& kernel, const float* const* input, uint32_t inputChannels, float* const* output,
                       uint32_t outputChannels, uint32_t frames, bool offline) = 0;
  // Render thread: the kernel's latency after its last block.
  virtual double latencySeconds(const NodeKernel& kernel) const {
    (void)kernel;
    return 0;
  }
  virtual double tailSeconds() const { return 0; }
};
