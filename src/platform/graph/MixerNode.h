#pragma once
// Mixer: sums any number of inputs into its output format, converting each input's sample
// rate and channel layout, then applies the output volume. process() runs on the render thread.
#include "platform/graph/AudioNode.h"

#include <atomic>
#include <cmath>
#include <vector>

class SampleRateConverter;

// Per-input render state, made on the control thread for one input/output format pair.
struct MixerBusState {
  // offline: the slower, finer converter of offline renders.
  MixerBusState(const AudioFormat& in, const AudioFormat& out, uint32_t maxFrames, bool offline);
  ~MixerBusState();

  AudioFormat input;
  AudioFormat output;
  std::vector<float> gains;  // ChannelMixMatrix, output rows by input columns
  bool identity = false;
  std::unique_ptr<SampleRateConverter> converter;  // only when the rates differ
  std::vector<float> converted;              // input channels x maxFrames
  std::vector<float*> convertedPointers;
};

class MixerNode : public AudioNode {
 public:
  bool isMixer() const override { return true; }
  void process(const ProcessArgs& args) override;

  // Linear gain applied to the mixed output; any thread.
  void setOutputVolume(float volume) { volume_.store(volume, std::memory_order_relaxed); }
  float outputVolume() const { return volume_.load(std::memory_order_relaxed); }

  // Control thread.
  static std::shared_ptr<MixerBusState> makeBusState(const AudioFormat& in, const AudioFormat& out,
                                                      uint32_t maxFrames, bool offline);

 private:
  std::atomic<float> volume_{1.0f};
  float appliedVolume_ = NAN;  // render thread: the volume the last block ended on
};

// The graph's sink: a mixer with a single input bus whose output goes to the device or to the
// offline render buffer.
class OutputNode : public MixerNode {};
