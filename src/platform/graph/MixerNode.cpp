#include "platform/graph/MixerNode.h"

#include "platform/graph/ChannelMixMatrix.h"
#include "platform/graph/SampleRateConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// Input pulled per converter step: small, so a rate-converted input renders in even steps.
constexpr uint32_t kConverterPullFrames = 256;
// Output an offline converter makes per run: long enough that switching between many converters
// (each with its own filter tables) costs little, short enough that the runs stay in cache.
constexpr uint32_t kOfflineRunFrames = 8192;

// Four floats at a time in the compiler's vector type: the sums stay element by element, as the
// plain loops had them, so the output is bit for bit the same, only the adds are made in lanes.
using Lanes = float __attribute__((vector_size(16)));
constexpr uint32_t kLanes = sizeof(Lanes) / sizeof(float);

Lanes load(const float* at) {
  Lanes v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

void store(float* at, Lanes v) { std::memcpy(at, &v, sizeof v); }

// dst += gain x src; a gain of 1 adds src as it is.
void accumulate(float* dst, const float* src, float gain, uint32_t frames) {
  uint32_t f = 0;
  if (gain == 1.0f) {
    for (; f + kLanes <= frames; f += kLanes) store(dst + f, load(dst + f) + load(src + f));
    for (; f < frames; ++f) dst[f] += src[f];
    return;
  }
  for (; f + kLanes <= frames; f += kLanes) store(dst + f, load(dst + f) + gain * load(src + f));
  for (; f < frames; ++f) dst[f] += gain * src[f];
}

void scale(float* samples, float gain, uint32_t frames) {
  uint32_t f = 0;
  for (; f + kLanes <= frames; f += kLanes) store(samples + f, load(samples + f) * gain);
  for (; f < frames; ++f) samples[f] *= gain;
}

struct ConverterSource {
  InputPuller* puller;
  uint32_t index;
  uint32_t channels;
};
}  // namespace

MixerBusState::MixerBusState(const AudioFormat& in, const AudioFormat& out, uint32_t maxFrames, bool offline)
    : input(in), output(out), offlineMode(offline), gains(ChannelMixMatrix::make(in, out.channelCount)) {
  if (in.sampleRate != out.sampleRate) {
    converter = std::make_unique<SampleRateConverter>(
        in.sampleRate, out.sampleRate, in.channelCount,
        offline ? SampleRateConverter::Quality::veryHigh : SampleRateConverter::Quality::high,
        std::min(kConverterPullFrames, maxFrames));
    converter->primeForRenderThread();
  }
  identity = ChannelMixMatrix::isIdentity(gains, in.channelCount, out.channelCount);
  runsAhead = converter && offline;
  convertedCapacity = runsAhead ? std::max(maxFrames, kOfflineRunFrames) : maxFrames;
  converted.assign(size_t(in.channelCount) * convertedCapacity, 0.0f);
  convertedPointers.resize(in.channelCount);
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
      const uint32_t inChannels = state->input.channelCount;
      const size_t capacity = state->convertedCapacity;
      if (state->convertedCount < frames) {
        // The rest of the last run moves to the front, and the converter fills the room after it.
        float* const base = state->converted.data();
        for (uint32_t c = 0; c < inChannels; ++c) {
          float* channel = base + c * capacity;
          std::memmove(channel, channel + state->convertedAt, state->convertedCount * sizeof(float));
          state->convertedPointers[c] = channel + state->convertedCount;
        }
        state->convertedAt = 0;
        const uint32_t want = (state->runsAhead ? uint32_t(capacity) : frames) - state->convertedCount;
        const uint32_t made = state->converter->render(state->convertedPointers.data(), want, pull);
        for (uint32_t c = 0; c < inChannels; ++c)
          std::memset(state->convertedPointers[c] + made, 0, (want - made) * sizeof(float));
        state->convertedCount += want;
      }
      for (uint32_t c = 0; c < inChannels; ++c)
        state->convertedPointers[c] = state->converted.data() + c * capacity + state->convertedAt;
      state->convertedAt += frames;
      state->convertedCount -= frames;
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
          accumulate(dst, src, g * endGain, frames);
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
      for (uint32_t c = 0; c < args.outputChannels; ++c) scale(args.output[c], target, frames);
    return;
  }
  const float step = frames > 0 ? (target - from) / float(frames) : 0.0f;
  for (uint32_t c = 0; c < args.outputChannels; ++c)
    for (uint32_t f = 0; f < frames; ++f) args.output[c][f] *= from + step * float(f + 1);
}
