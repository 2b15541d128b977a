#pragma once
// Render thread: the immutable plan one render cycle walks, with per-node output buffers and
// tap rings. Built on a control thread by AudioGraph, handed over by pointer, freed on the
// control side once the render thread has let go of it.
#include "platform/graph/AudioNode.h"
#include "platform/graph/MixerNode.h"
#include "platform/graph/SampleRing.h"
#include "platform/media/PcmBuffer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Output buffer and cycle cache of one node; reused by later plans while it is big enough.
struct NodeOutput {
  NodeOutput(uint32_t channels, uint32_t maxFrames);
  uint32_t channels;
  uint32_t capacity;
  std::vector<float> data;
  std::vector<float*> pointers;
  // Render thread: which block the buffer holds.
  uint64_t cycle = 0;
  uint32_t sequence = UINT32_MAX;
  uint32_t frames = 0;
};

struct TapState {
  TapState(const AudioFormat& format, uint32_t bufferSize,
           std::function<void(const PcmBuffer&, const AudioTime&)> block);
  // Render thread.
  void capture(const float* const* channels, uint32_t channelCount, uint32_t frames, double hostSeconds,
               int64_t nodeTime);
  // Delivery thread: hands out every complete buffer.
  void deliver();

  uint32_t bufferSize;
  std::function<void(const PcmBuffer&, const AudioTime&)> block;
  SampleRing ring;
  PcmBuffer buffer;
  std::atomic<double> sampleRate;
  std::atomic<int64_t> droppedFrames{0};
  int64_t deliveredFrames = 0;
  std::atomic<double> lastHostSeconds{0};
  // The tapped node's time at the first captured frame; -1 until the first capture.
  std::atomic<int64_t> firstNodeTime{-1};
};

struct PlanInput {
  uint32_t source = 0;
  NodeInputInfo info;
  std::shared_ptr<MixerBusState> busState;
  // Render thread: pulls made through this input in the current cycle.
  uint64_t pullCycle = 0;
  uint32_t pulls = 0;
};

struct PlanNode {
  std::shared_ptr<AudioNode> node;
  std::shared_ptr<NodeKernel> kernel;
  AudioFormat outFormat;
  std::vector<PlanInput> inputs;
  std::vector<NodeInputInfo> infos;
  std::shared_ptr<NodeOutput> out;
  std::vector<std::shared_ptr<TapState>> taps;
  std::vector<AudioNode*> downstream;  // nodes between this one and the output
  // The node's time; kept by the graph across plans, written by the render thread only.
  std::shared_ptr<int64_t> time;
};

struct RenderPlan {
  std::vector<PlanNode> nodes;
  int output = -1;
  uint32_t maxFrames = 4096;

  // Render thread: renders one cycle of frames (<= maxFrames) of the output node.
  // Returns its buffer pointers, or null when nothing reaches the output.
  const float* const* renderCycle(const RenderContext& context, uint32_t frames);

 private:
  const float* const* pull(const RenderContext& context, PlanInput& input, uint32_t frames);
  void renderNode(const RenderContext& context, PlanNode& node, uint32_t frames, uint32_t sequence);
  friend struct PlanPuller;
};
