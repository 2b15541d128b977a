#include "platform/graph/RenderPlan.h"

#include <algorithm>
#include <cstring>

NodeOutput::NodeOutput(uint32_t channelCount, uint32_t maxFrames)
    : channels(channelCount), capacity(maxFrames), data(size_t(channelCount) * maxFrames), pointers(channelCount) {
  for (uint32_t c = 0; c < channels; ++c) pointers[c] = data.data() + size_t(c) * capacity;
}

TapState::TapState(const AudioFormat& format, uint32_t size,
                   std::function<void(const PcmBuffer&, const AudioTime&)> tapBlock)
    : bufferSize(size),
      block(std::move(tapBlock)),
      ring(format.channelCount, std::max<uint32_t>(size * 8, 65536)),
      buffer(AudioFormat::standard(format.sampleRate, format.channelCount), size),
      sampleRate(format.sampleRate) {}

void TapState::capture(const float* const* channels, uint32_t channelCount, uint32_t frames, double hostSeconds,
                       int64_t nodeTime) {
  if (firstNodeTime.load(std::memory_order_relaxed) < 0) firstNodeTime.store(nodeTime, std::memory_order_release);
  uint32_t written = ring.write(channels, channelCount, frames);
  if (written < frames) droppedFrames.fetch_add(frames - written, std::memory_order_relaxed);
  lastHostSeconds.store(hostSeconds, std::memory_order_relaxed);
}

void TapState::deliver() {
  while (ring.readable() >= bufferSize) {
    ring.read(buffer.floatChannelData(), buffer.channelCount(), bufferSize);
    buffer.setFrameLength(bufferSize);
    AudioTime when;
    when.sampleTime = std::max<int64_t>(firstNodeTime.load(std::memory_order_acquire), 0) + deliveredFrames;
    when.sampleRate = sampleRate.load(std::memory_order_relaxed);
    when.sampleTimeValid = true;
    when.hostSeconds = lastHostSeconds.load(std::memory_order_relaxed);
    when.hostTimeValid = true;
    deliveredFrames += bufferSize;
    if (block) block(buffer, when);
  }
}

struct PlanPuller : InputPuller {
  PlanPuller(RenderPlan& p, PlanNode& n, const RenderContext& c) : plan(p), node(n), context(c) {}
  const float* const* pull(uint32_t index, uint32_t frames) override {
    return plan.pull(context, node.inputs[index], frames);
  }
  RenderPlan& plan;
  PlanNode& node;
  const RenderContext& context;
};

const float* const* RenderPlan::renderCycle(const RenderContext& context, uint32_t frames) {
  if (output < 0) return nullptr;
  frames = std::min(frames, maxFrames);
  PlanNode& out = nodes[size_t(output)];
  renderNode(context, out, frames, 0);
  return out.out->pointers.data();
}

const float* const* RenderPlan::pull(const RenderContext& context, PlanInput& input, uint32_t frames) {
  if (input.pullCycle != context.cycle) {
    input.pullCycle = context.cycle;
    input.pulls = 0;
  }
  uint32_t sequence = input.pulls++;
  PlanNode& source = nodes[input.source];
  NodeOutput& o = *source.out;
  frames = std::min(frames, o.capacity);
  // A second destination of a fan-out takes the block the first one rendered.
  if (!(o.cycle == context.cycle && o.sequence == sequence && o.frames == frames))
    renderNode(context, source, frames, sequence);
  return o.pointers.data();
}

void RenderPlan::renderNode(const RenderContext& context, PlanNode& node, uint32_t frames, uint32_t sequence) {
  NodeOutput& o = *node.out;
  double latency = 0;
  for (AudioNode* d : node.downstream) latency += d->latencySeconds();
  PlanPuller puller(*this, node, context);
  ProcessArgs args;
  args.context = &context;
  args.puller = &puller;
  args.inputs = node.infos.data();
  args.inputCount = uint32_t(node.infos.size());
  args.kernel = node.kernel.get();
  args.output = o.pointers.data();
  args.outputChannels = std::min(o.channels, node.outFormat.channelCount);
  args.frames = frames;
  args.sampleRate = node.outFormat.sampleRate;
  args.downstreamLatencySeconds = latency;
  args.sampleTime = *node.time;
  node.node->process(args);
  *node.time += frames;
  o.cycle = context.cycle;
  o.sequence = sequence;
  o.frames = frames;
  for (auto& tap : node.taps)
    tap->capture(o.pointers.data(), args.outputChannels, frames, context.hostSeconds, args.sampleTime);
}
