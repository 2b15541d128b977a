#include "platform/plugins/PluginEffectUnit.h"

#include <cstring>

namespace {
struct UnitKernel : NodeKernel {
  explicit UnitKernel(std::shared_ptr<PluginInstance::Kernel> k) : kernel(std::move(k)) {}
  std::shared_ptr<PluginInstance::Kernel> kernel;
};
}  // namespace

std::shared_ptr<NodeKernel> PluginEffectUnit::makeKernel(const AudioFormat& input, const AudioFormat& output,
                                                         uint32_t maxFrames) {
  if (input.channelCount != output.channelCount || input.sampleRate != output.sampleRate) return nullptr;
  int channels = int(output.channelCount);
  if (channels < 1 || channels > kMaxChannels) return nullptr;
  auto kernel = instance_->makeKernel(output.sampleRate, int(maxFrames), channels);
  if (!kernel) return nullptr;
  return std::make_shared<UnitKernel>(std::move(kernel));
}

double PluginEffectUnit::latencySeconds(const NodeKernel& kernel) const {
  return static_cast<const UnitKernel&>(kernel).kernel->latencySeconds();
}

void PluginEffectUnit::process(NodeKernel& nodeKernel, const float* const* input, uint32_t inputChannels,
                               float* const* output, uint32_t outputChannels, uint32_t frames, bool offline) {
  PluginInstance::Kernel& kernel = *static_cast<UnitKernel&>(nodeKernel).kernel;
  if (inputChannels != outputChannels || int(outputChannels) != kernel.channels) {
    for (uint32_t c = 0; c < outputChannels; ++c) {
      if (c < inputChannels)
        std::memcpy(output[c], input[c], frames * sizeof(float));
      else
        std::memset(output[c], 0, frames * sizeof(float));
    }
    return;
  }
  // The node's blocks are at most the kernel's size; longer ones go in pieces.
  uint32_t limit = uint32_t(kernel.maxFrames);
  const float* in[kMaxChannels];
  float* out[kMaxChannels];
  uint32_t channels = outputChannels;
  for (uint32_t done = 0; done < frames;) {
    uint32_t n = frames - done < limit ? frames - done : limit;
    for (uint32_t c = 0; c < channels; ++c) {
      in[c] = input[c] + done;
      out[c] = output[c] + done;
    }
    instance_->process(kernel, in, out, int(n), offline);
    done += n;
  }
}
