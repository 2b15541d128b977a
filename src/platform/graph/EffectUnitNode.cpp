#include "platform/graph/EffectUnitNode.h"

#include <cstring>

std::shared_ptr<NodeKernel> EffectUnitNode::makeKernel(const AudioFormat& input, const AudioFormat& output,
                                                       uint32_t maxFrames) {
  return unit_->makeKernel(input, output, maxFrames);
}

void EffectUnitNode::process(const ProcessArgs& args) {
  uint32_t inChannels = 0;
  const float* const* in = args.pullFirstInput(&inChannels);
  if (bypass() || !args.kernel || !in) {
    for (uint32_t c = 0; c < args.outputChannels; ++c) {
      if (in && c < inChannels)
        std::memcpy(args.output[c], in[c], args.frames * sizeof(float));
      else
        std::memset(args.output[c], 0, args.frames * sizeof(float));
    }
    return;
  }
  unit_->process(*args.kernel, in, inChannels, args.output, args.outputChannels, args.frames, args.context->offline);
  latency_.store(unit_->latencySeconds(*args.kernel), std::memory_order_relaxed);
}
