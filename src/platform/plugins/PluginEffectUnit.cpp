#include "platform/plugins/PluginEffectUnit.h"

#include <cstring>

bool PluginEffectUnit::prepare(const AudioFormat& input, const AudioFormat& output, uint32_t maxFrames) {
  if (input.channelCount != output.channelCount || input.sampleRate != output.sampleRate) return false;
  int channels = int(output.channelCount);
  if (channels < 1 || channels > kMaxChannels) return false;
  // Same formats again (a rewiring): keep the running state and its tail.
  if (instance_->sampleRate() == output.sampleRate && instance_->maxFrames() >= int(maxFrames) &&
      instance_->channels() == channels)
    return true;
  return instance_->prepare(output.sampleRate, int(maxFrames), channels);
}

void PluginEffectUnit::process(const float* const* input, uint32_t inputChannels, float* const* output,
                               uint32_t outputChannels, uint32_t frames) {
  if (inputChannels != outputChannels || int(outputChannels) != instance_->channels()) {
    for (uint32_t c = 0; c < outputChannels; ++c) {
      if (c < inputChannels)
        std::memcpy(output[c], input[c], frames * sizeof(float));
      else
        std::memset(output[c], 0, frames * sizeof(float));
    }
    return;
  }
  // The node's blocks are at most the prepared size; longer ones go in pieces.
  uint32_t limit = uint32_t(instance_->maxFrames());
  const float* in[kMaxChannels];
  float* out[kMaxChannels];
  uint32_t channels = outputChannels;
  for (uint32_t done = 0; done < frames;) {
    uint32_t n = frames - done < limit ? frames - done : limit;
    for (uint32_t c = 0; c < channels; ++c) {
      in[c] = input[c] + done;
      out[c] = output[c] + done;
    }
    instance_->process(in, out, int(n));
    done += n;
  }
}
