#include "platform/graph/MixerNode.h"

#include "platform/graph/ChannelMixMatrix.h"
#include "platform/graph/SampleRateConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// Input pulled per converter step: small, so a rate-converted input renders in even steps.
constexpr uint32_t kConverterPullFrames = 256;

struct ConverterSource {
  InputPuller* puller;
  uint32_t index;
  uint32_t channels;
};
}  // namespace

MixerBusState::MixerBusState(const AudioFormat& in, const AudioFormat& out, uint32_t maxFrames, bool offline)
    : input(in), output(out), gains(ChannelMixMatrix::make(in, out.channelCount)) {
  if (in.sampleRate != out.sampleRate)
    converter = std::make_unique<SampleRateConverter>(
        in.sampleRate, out.sampleRate, in.channelCount,
        offline ? SampleRateConverter::Quality::veryHigh : SampleRateConverter::Quality::high,
        std::min(kConverterPullFrames, maxFrames));
  identity = ChannelMixMatrix::isIdentity(gains, in.channelCount, out.channelCount);
  converted.assign(size_t(in.channelCount) * maxFrames, 0.0f);
  convertedPointers.resize(in.channelCount);
  for (uint32_t c = 0; c < in.channelCount; ++c) convertedPointers[c] = converted.data() + size_t(c) * maxFrames;
}

MixerBusState::~MixerBusState() = default;

std::shared_ptr<MixerBusState> MixerNode::makeBusState(const AudioFormat& in, const AudioFormat& out,
                                                       uint32_t maxFrames, bool offline) {
  return std::make_shared<MixerBusState>(in, out, maxFrames, offline);
}

void MixerNode::process(const ProcessArgs& args) {
  const uint32_t frames = args.frames;
  for (uint32_t c = 0; c < args.outputChannels; ++c) std::memset(args.output[c], 0, frames * sizeof(float));
  for (uint32_t i = 0; i < args.inputCount; ++i) {
    auto* state = static_cast<MixerBusState*>(args.inputs[i].busState);
    if (!state) continue;
    const float* const* in = nullptr;
    if (state->converter) {
      ConverterSource source{args.puller, i, state->input.channelCount};
      auto pull = [&source](float* const* dst, uint32_t maxFrames) {
        const float* const* src = source.puller->pull(source.index, maxFrames);
        for (uint32_t c = 0; c < source.channels; ++c) std::memcpy(dst[c], src[c], maxFrames * sizeof(float));
        return maxFrames;
      };
      uint32_t made = state->converter->render(state->convertedPointers.data(), frames, pull);
      for (uint32_t c = 0; c < state->input.channelCount; ++c)
        std::memset(state->convertedPointers[c] + made, 0, (frames - made) * sizeof(float));
      in = state->convertedPointers.data();
    } else {
      in = args.puller->pull(i, frames);
    }
    const uint32_t inChannels = state->input.channelCount;
    // A pan change ramps across the block like the output volume.
    const float panTarget = state->pan.load(std::memory_order_relaxed);
    const float panFrom = std::isnan(state->appliedPan) ? panTarget : state->appliedPan;
    state->appliedPan = panTarget;
    const bool panned = args.outputChannels == 2 && (panTarget != 0.0f || panFrom != 0.0f);
    for (uint32_t o = 0; o < args.outputChannels; ++o) {
      const float startGain = panned ? balance(panFrom, o) : 1.0f;
      const float endGain = panned ? balance(panTarget, o) : 1.0f;
      float* dst = args.output[o];
      for (uint32_t c = 0; c < inChannels; ++c) {
        const float g = state->identity ? (c == o ? 1.0f : 0.0f) : state->gains[size_t(o) * inChannels + c];
        if (g == 0.0f) continue;
        const float* src = in[c];
        if (startGain == endGain) {
          const float gain = g * endGain;
          if (gain == 1.0f) {
            for (uint32_t f = 0; f < frames; ++f) dst[f] += src[f];
          } else {
            for (uint32_t f = 0; f < frames; ++f) dst[f] += gain * src[f];
          }
          continue;
        }
        const float step = frames > 0 ? (endGain - startGain) / float(frames) : 0.0f;
        for (uint32_t f = 0; f < frames; ++f) dst[f] += g * (startGain + step * float(f + 1)) * src[f];
      }
    }
  }
  // A change of volume ramps across the block, so a fade stepped from another thread moves
  // smoothly instead of in block-sized steps.
  const float target = outputVolume();
  const float from = std::isnan(appliedVolume_) ? target : appliedVolume_;
  appliedVolume_ = target;
  if (from == target) {
    if (target != 1.0f)
      for (uint32_t c = 0; c < args.outputChannels; ++c)
        for (uint32_t f = 0; f < frames; ++f) args.output[c][f] *= target;
    return;
  }
  const float step = frames > 0 ? (target - from) / float(frames) : 0.0f;
  for (uint32_t c = 0; c < args.outputChannels; ++c)
    for (uint32_t f = 0; f < frames; ++f) args.output[c][f] *= from + step * float(f + 1);
}
