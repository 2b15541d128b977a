#pragma once
// The live effect chain's place in the engine: every source connects to one input mixer whose
// output fans out to a dry mixer and to the wet path (the effect units in slot order, or
// straight to the wet mixer without units); one wet level crossfades the two into the main
// mixer. Main thread only; the units themselves are loaded by the plug-in side.
#include "platform/AudioGraph.h"
#include "platform/MixerNode.h"

#include <functional>
#include <memory>
#include <vector>

class FXChain {
 public:
  static FXChain& shared();

  std::shared_ptr<MixerNode> fxInputMixer;
  std::shared_ptr<MixerNode> dryMixer;
  std::shared_ptr<MixerNode> wetMixer;
  // The live effect units in slot order.
  std::vector<std::shared_ptr<AudioNode>> units;
  // True while the audition's effect mode is not off.
  bool isEngaged = false;
  double currentWet = 0;
  // Called before the chain rewires the graph or pauses the engine.
  std::function<void()> onGraphWillChange;

  // Builds the three mixers and their wiring once.
  void buildSubgraphIfNeeded(AudioGraph& engine);
  // Connects a source to the shared chain's input (the main mixer when there is none).
  static void connectSource(const std::shared_ptr<AudioNode>& source, AudioGraph& engine, const AudioFormat& format);
  void connectSourceNode(const std::shared_ptr<AudioNode>& source, AudioGraph& engine, const AudioFormat& format);
  // Stereo float at the output's rate (44100 Hz when the output reports none).
  static AudioFormat canonicalFormat(AudioGraph& engine);
  void rebuildGraphConnections(AudioGraph& engine);
  void reconnectForFormatChange(AudioGraph& engine);
  // One step of the wet level toward the target (0 while not engaged; not a number counts as 0).
  void tickWet(double target);
  // Clears the units' tails; pauses a running engine around it. Nothing without units.
  // ensureRunning restarts the engine afterwards.
  void resetTails(AudioGraph& engine, const std::function<void()>& ensureRunning);
  // Parameter automation belongs to the units; without units there is nothing to automate.
  void applyParamAutomation(double seconds) { (void)seconds; }

 private:
  bool isAttached(AudioGraph& engine, const std::shared_ptr<AudioNode>& node) const;
  void applyVolumes();
};
