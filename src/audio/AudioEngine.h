#pragma once
// The audio engine all audible output goes through (the application's root owns the one it plays
// on): started once, restarted when found stopped, rewired when the output device or its rate
// changes, and switched between output devices. Main thread only; the configuration-change
// observer only hops to the main queue.
#include "platform/graph/AudioGraph.h"

#include <functional>
#include <memory>
#include <optional>

class OutputMeter;

class AudioEngine {
 public:
  // What the live effect chain lends the engine (it builds its subgraph on the engine and
  // owns the input mixer sources connect to). Unset: sources go to the main mixer.
  struct EffectChainHooks {
    std::function<void(AudioGraph&)> buildSubgraphIfNeeded;
    std::function<void(AudioGraph&)> reconnectForFormatChange;
    // Connects a source to the chain's input, building the chain's subgraph first.
    std::function<void(const std::shared_ptr<AudioNode>&, AudioGraph&, const AudioFormat&)> connectSource;
  };

  // On the default output, or e.g. on the null device for tests.
  explicit AudioEngine(AudioGraph::Options options = {});
  ~AudioEngine();

  AudioGraph& sharedEngine() { return *engine_; }
  bool engineStarted() const { return engineStarted_; }

  void startEngineIfNeeded();
  void ensureEngineRunning();
  void handleConfigurationChange();
  void observeConfigurationChanges();
  // None: the default output device. True when the device was taken.
  bool setOutputDevice(std::optional<uint32_t> id);
  // Main thread, after the shared engine's device was switched (or not) elsewhere: the engine
  // runs and follows the device's format.
  void followOutputDevice(bool switched);
  // One device buffer in seconds; 0.0107 when unknown.
  double outputQuantumSeconds();
  // Connects a player chain's last node to the effect chain's input (the main mixer without a
  // chain).
  void connectToChain(const std::shared_ptr<AudioNode>& source, const AudioFormat& format);

  // The file's processing format, with the standard layout for 3-8 channels whose own layout
  // cannot be used for a down-mix.
  static AudioFormat playbackFormat(const AudioFormat& format);
  // A layout a mixer can down-mix: not described channel by channel, not unknown, not discrete.
  static bool isUsableLayout(const std::optional<ChannelLayout>& layout);

  // The meter that records the output for "TAMBRELIX_CAPTURE" once the engine starts (the
  // application's engine and meter); without one the engine's owner taps it itself (see
  // DebugOutputCapture::fileSink).
  void recordCaptureThrough(OutputMeter& meter) { captureMeter_ = &meter; }

  std::function<void()> onGraphWillChange;
  EffectChainHooks effectChain;
  bool debugKeepPitchNodeActive = false;

 private:
  std::unique_ptr<AudioGraph> engine_;
  bool engineStarted_ = false;
  OutputMeter* captureMeter_ = nullptr;
  int configurationObserver_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
