#pragma once
// The live effect chain: its place in the engine (every source connects to one input mixer
// whose output fans out to a dry mixer and to the wet path, the effect units in slot order, or
// straight to the wet mixer without units; one wet level crossfades the two into the main
// mixer) and the slot list behind the units: global or track-scoped, presets, the crash
// quarantine, plug-in states and parameter automation.
// Wiring, wet steps and unit installation run on the main thread. Slot edits that load plug-ins
// run on background threads, one at a time; every read and change of the slots goes through
// the chain's state lock, which is never held while a plug-in loads.
#include "fx/FXChainStore.h"
#include "fx/FXOfflineRenderer.h"
#include "fx/FXParamCurve.h"
#include "platform/graph/AudioGraph.h"
#include "platform/graph/EffectUnitNode.h"
#include "platform/graph/MixerNode.h"
#include "platform/plugins/PluginInstance.h"

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

class AudioEngine;

class FXChain {
 public:
  // A unit loaded for one slot of the list it was built from.
  struct LoadedUnit {
    int slot = 0;
    std::shared_ptr<PluginInstance> instance;
    std::shared_ptr<EffectUnitNode> node;
  };

  // A chain on "fx-chain.json" in the support folder; notice tells the user of an unreadable file.
  explicit FXChain(std::function<void(const std::string&)> notice = {});
  // A chain whose store reads and writes the given file (probes, tests).
  explicit FXChain(const std::string& probeStoreURL);
  // The live chain as the application runs it, on "fx-chain.json": lent to `engine`, the open
  // editor windows following replaced units, the user told through `notice`.
  static std::unique_ptr<FXChain> live(AudioEngine& engine, std::function<void(const std::string&)> notice);
  ~FXChain();
  FXChain(const FXChain&) = delete;
  FXChain& operator=(const FXChain&) = delete;

  FXChainStore& store() { return *store_; }

  std::shared_ptr<MixerNode> fxInputMixer;
  std::shared_ptr<MixerNode> dryMixer;
  std::shared_ptr<MixerNode> wetMixer;
  // The live effect units in slot order (slots without a unit have none here).
  std::vector<std::shared_ptr<AudioNode>> units;
  // True while the audition's effect mode is not off.
  bool isEngaged = false;
  double currentWet = 0;
  // Called before the chain rewires the graph or pauses the engine.
  std::function<void()> onGraphWillChange;
  // Called on the main thread when new units replace the old ones (the open editors were theirs).
  std::function<void()> onUnitsReplaced;
  // Told the track chain after each store into it (on the main queue).
  std::function<void(const std::vector<FXSlotSetting>&)> onTrackChainChanged;

  // Lends the chain to an engine: it builds the subgraph there, follows its format changes and
  // restarts it after unit changes.
  void attachTo(AudioEngine& engine);
  // Where units are installed and tails reset; set by attachTo or the first subgraph build.
  void setEngine(AudioGraph* engine, std::function<void()> ensureRunning);

  // Builds the three mixers and their wiring once.
  void buildSubgraphIfNeeded(AudioGraph& engine);
  // Connects a source to the chain's input (the main mixer when there is none).
  void connectSourceNode(const std::shared_ptr<AudioNode>& source, AudioGraph& engine, const AudioFormat& format);
  // Stereo float at the output's rate (44100 Hz when the output reports none).
  static AudioFormat canonicalFormat(AudioGraph& engine);
  void rebuildGraphConnections(AudioGraph& engine);
  void reconnectForFormatChange(AudioGraph& engine);
  // One step of the wet level toward the target (0 while not engaged; not a number counts as 0).
  void tickWet(double target);

  // Loads the current slot list into new units (crash marker written around each load) and
  // installs them on the main thread. Calling thread; never the main thread.
  void rebuildUnits();
  // Main thread.
  void installUnits(std::vector<LoadedUnit> loaded);
  // Clears the units' tails; pauses a running engine around it. Nothing without units.
  void resetTails();
  void resetTails(AudioGraph& engine, const std::function<void()>& ensureRunning);
  std::shared_ptr<PluginInstance> unit(int slot) const;

  // The slot list in use: the track chain when set, else the global slots.
  std::vector<FXSlotSetting> slots() const;
  bool isTrackScoped() const;
  std::optional<std::vector<FXSlotSetting>> trackSlots() const;

  // At most the first 10 identifiers, each one the catalog knows (others are dropped and
  // logged: no text from the page ever reaches the plug-in host unchecked). Background thread.
  void setSlots(const std::vector<std::string>& identifiers);
  void setBypass(int slot, bool bypassed);
  // Takes the unit's state into the slot; a unit that gives none keeps the saved state.
  void captureState(int slot);
  std::vector<FXSlotSetting> currentSlotsSnapshot() const;
  // Stores a slot list: into the track chain (and its callback) while track-scoped, else the file.
  void writeSlots(std::vector<FXSlotSetting> slots);
  bool hasLiveUnits() const;
  std::vector<FXOfflineRenderer::Slot> exportSlots() const;
  void savePreset(const std::string& name);
  void deletePreset(const std::string& name);
  void applyPreset(const std::string& name);
  void adoptCurrentAsTrackChain();
  // None returns to the global chain; a list (empty too) becomes the track chain.
  void applyTrackChain(const std::optional<std::vector<FXSlotSetting>>& slots);
  // What the page's "back to the global chain" asks for.
  void useGlobalChain() { applyTrackChain(std::nullopt); }
  void removeFromBlacklist(const std::string& identifier);
  // Quarantines the plug-in a previous launch died loading, then loads the global slots.
  std::optional<std::string> loadPersistedChain();
  nlohmann::ordered_json chainStateForJS() const;

  void setParamCurves(std::vector<FXParamCurve> curves);
  std::vector<FXParamCurve> paramCurves() const;
  // Main thread.
  void applyParamAutomation(double seconds);

  // Tests: how plug-ins are loaded and which identifiers the catalog knows.
  FXOfflineRenderer::Instantiator instantiator;
  std::function<std::set<std::string>()> catalogIdentifiers;

 private:
  bool isAttached(AudioGraph& engine, const std::shared_ptr<AudioNode>& node) const;
  void applyVolumes();
  std::vector<FXSlotSetting> slotsLocked() const;
  void writeSlotsLocked(std::vector<FXSlotSetting> slots);
  std::optional<std::string> captureLocked(int slot) const;
  const LoadedUnit* loadedLocked(int slot) const;
  std::set<std::string> knownIdentifiers() const;

  std::unique_ptr<FXChainStore> store_;
  // Serialises the edits that load plug-ins; held across loads, never on the main thread's paths.
  std::recursive_mutex editMutex_;
  // Guards the slot lists, the loaded units and the curves; held only briefly.
  mutable std::recursive_mutex stateMutex_;
  std::optional<std::vector<FXSlotSetting>> trackSlots_;
  std::vector<LoadedUnit> loaded_;
  std::vector<FXParamCurve> paramCurves_;
  AudioGraph* engine_ = nullptr;
  std::function<void()> ensureRunning_;
};
