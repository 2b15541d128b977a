/*
 * Pulls the input, copies it to the output with silence in channels the input lacks, and scales
 * the result unless bypassed.
 */
#include "platform/EqNode.h"

#include <cmath>
#include <cstring>

void EqNode::process(const ProcessArgs& args) {
  uint32_t inChannels = 0;
  const float* const* in = args.pullFirstInput(&inChannels);
  for (uint32_t c = 0; c < args.outputChannels; ++c) {
    if (in && c < inChannels)
      std::memcpy(args.output[c], in[c], args.frames * sizeof(float));
    else
      std::memset(args.output[c], 0, args.frames * sizeof(float));
  }
  if (bypass()) return;
  // 20 dB gives a factor of 10; 0 dB gives exactly 1, so the loop is skipped.
  float gain = std::pow(10.0f, globalGain() / 20.0f);
  if (gain == 1.0f) return;
  for (uint32_t c = 0; c < args.outputChannels; ++c)
    for (uint32_t f = 0; f < args.frames; ++f) args.output[c][f] *= gain;
}
