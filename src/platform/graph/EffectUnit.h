#pragma once
// An effect instance (a plug-in or a built-in effect) as the graph hosts it. prepare() runs on
// a control thread before the unit renders a new pair of formats; process() and reset() on the
// render thread, with the render thread's rules.
#include "platform/media/AudioFormat.h"

#include <cstdint>

class EffectUnit {
 public:
  virtual ~EffectUnit() = default;
  // False when the unit refuses the formats (the node then passes its input through).
  virtual bool prepare(const AudioFormat& input, const AudioFormat& output, uint32_t maxFrames) = 0;
  virtual void process(const float* const* input, uint32_t inputChannels, float* const* output,
                       uint32_t outputChannels, uint32_t frames) = 0;
  // Clears tails and delay lines.
  virtual void reset() = 0;
  virtual double latencySeconds() const { return 0; }
  virtual double tailSeconds() const { return 0; }
};
