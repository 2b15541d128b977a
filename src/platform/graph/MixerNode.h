#pragma once
// Mixer: sums any number of inputs into its output format, converting each input's sample
// rate and channel layout and balancing each input on a stereo output, then applies the output
// volume. process() runs on the render thread.
#include "platform/graph/AudioNode.h"

#include <algorithm>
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
  bool offlineMode;          // made for offline renders
  std::vector<float> gains;  // ChannelMixMatrix, output rows by input columns
  bool identity = false;
  std::unique_ptr<SampleRateConverter> converter;  // only when the rates differ
  // Converted input not yet mixed: input channels x convertedCapacity. Live, a block converts
  // just what it mixes; offline, a converter makes a long run at a time and later blocks take
  // from it, so it works while its filters are in cache rather than a block at a time among
  // all the others.
  std::vector<float> converted;
  bool runsAhead = false;
  uint32_t convertedCapacity = 0;
  uint32_t convertedAt = 0;     // render thread: first frame not yet mixed
  uint32_t convertedCount = 0;  // render thread: frames from convertedAt not yet mixed
  std::vector<float*> convertedPointers;
  // Balance of this input on a stereo output, -1 ... +1; set by the graph's control side.
  std::atomic<float> pan{0.0f};
  float appliedPan = NAN;  // render thread: the pan the last block ended on
};

class MixerNode : public AudioNode {
 public:
  bool isMixer() const override { return true; }
  void process(const ProcessArgs& args) override;

  // Linear gain applied to the mixed output; any thread.
  void setOutputVolume(float volume) { volume_.store(volume, std::memory_order_relaxed); }
  float outputVolume() const { return volume_.load(std::memory_order_relaxed); }

  // Balance law of an input's pan p on output channel 0 (left) or 1 (right): left x
  // min(1, 1 - p), right x min(1, 1 + p), so a centred input passes unchanged.
  static float balance(float pan, uint32_t channel) {
    return channel == 0 ? std::min(1.0f, 1.0f - pan) : std::min(1.0f, 1.0f + pan);
  }

  // Control thread.
  static std::shared_ptr<MixerBusState> makeBusState(const AudioFormat& in, const AudioFormat& out, uint32_t maxFrames,
                                                     bool offline);

 private:
  std::atomic<float> volume_{1.0f};
  float appliedVolume_ = NAN;  // render thread: the volume the last block ended on
};

// The graph's sink: a mixer with a single input bus whose output goes to the device or to the
// offline render buffer.
class OutputNode : public MixerNode {};
