#pragma once
// A node of the audio graph. Control-thread calls (any thread but the render thread) may
// allocate; process() and everything it reaches run on the render thread: no allocation, no
// locks, no I/O.
#include "platform/media/AudioFormat.h"

#include <cstdint>
#include <memory>

// A position on a node's timeline.
struct AudioTime {
  int64_t sampleTime = 0;
  double sampleRate = 0;
  double hostSeconds = 0;
  bool sampleTimeValid = false;
  bool hostTimeValid = false;
};

// Render-thread hand-off of work that must run off the render thread: handler(payload) is
// called later on the engine's notification thread (or, offline, on the rendering thread after
// the render call). Render thread only.
class RenderEventSink {
 public:
  virtual ~RenderEventSink() = default;
  // False when the queue is full (the event is dropped; handlers must tolerate that).
  virtual bool post(void (*handler)(void*), void* payload) = 0;
};

struct RenderContext {
  uint64_t cycle = 0;
  bool offline = false;    // workers run synchronously on the rendering thread
  double hostSeconds = 0;  // monotonic seconds at the start of the cycle
  RenderEventSink* events = nullptr;
};

// Format-dependent render state of a node, made on the control thread for one pair of formats
// and owned by the render plan, so it is released off the render thread.
class NodeKernel {
 public:
  virtual ~NodeKernel() = default;
};

class InputPuller {
 public:
  virtual ~InputPuller() = default;
  // Renders (or takes from this cycle's cache) frames of connected input number index.
  // Returns one pointer per channel of that input's format.
  virtual const float* const* pull(uint32_t index, uint32_t frames) = 0;
};

struct NodeInputInfo {
  uint32_t bus = 0;
  AudioFormat format;
  void* busState = nullptr;  // mixers: their per-bus state
};

struct ProcessArgs {
  const RenderContext* context = nullptr;
  InputPuller* puller = nullptr;
  const NodeInputInfo* inputs = nullptr;
  uint32_t inputCount = 0;
  NodeKernel* kernel = nullptr;
  float* const* output = nullptr;
  uint32_t outputChannels = 0;
  uint32_t frames = 0;
  double sampleRate = 0;
  // The node's own time at the block's first frame: frames it has rendered since it first
  // rendered in this graph. Taps on the node stamp their buffers with the same time.
  int64_t sampleTime = 0;
  // Seconds between this node's output and the device (sum of downstream latencies).
  double downstreamLatencySeconds = 0;

  // Input 0 or null when nothing is connected, with its channel count.
  const float* const* pullFirstInput(uint32_t* channels) const {
    if (inputCount == 0) return nullptr;
    *channels = inputs[0].format.channelCount;
    return puller->pull(0, frames);
  }
};

class AudioNode {
 public:
  virtual ~AudioNode() = default;

  // Whether connections to this node take the next free input bus.
  virtual bool isMixer() const { return false; }
  // Control thread: render state for these formats, or null when the node needs none.
  virtual std::shared_ptr<NodeKernel> makeKernel(const AudioFormat& input, const AudioFormat& output,
                                                 uint32_t maxFrames) {
    (void)input, (void)output, (void)maxFrames;
    return nullptr;
  }
  // Render thread: fill args.output with args.frames frames (any count up to the maximum,
  // including 0).
  virtual void process(const ProcessArgs& args) = 0;
  // Seconds of delay the node adds; any thread.
  virtual double latencySeconds() const { return 0; }
};
