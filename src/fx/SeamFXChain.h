#pragma once
// The loop-seam effect chain: units kept in memory (never in the live graph) that the seam render
// runs around a loop's wrap. Slots, presets and mix live in "seam-fx-chain.json"; the slots are
// emptied at launch. Units are paired with their slots by position and identifier, so a plug-in
// that fails to load never lends its neighbour's state to a slot.
// Thread rules: the unit list and the parameter snapshot are guarded by a lock, never by a hop
// to the main queue, so a render thread can read them while the main thread waits for it.
// Edits that load plug-ins run on background threads, one at a time.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fx/FXChainStore.h"
#include "fx/FXOfflineRenderer.h"
#include "platform/plugins/PluginInstance.h"
#include "platform/queues/MainQueue.h"

class SeamFXChain {
 public:
  using Mapping = std::map<int, int>;
  using ParameterSnapshot = std::vector<std::map<uint64_t, float>>;

  struct Services {
    FXOfflineRenderer::Instantiator instantiator;  // empty: the plug-in host
    // Moves the seam chain's editor windows (old chain index -> new), on any thread; empty: there
    // are none.
    std::function<void(const Mapping&)> remapEditors;
    // Schedules the debounced refresh on the main queue; empty: MainQueue::asyncAfter.
    std::function<MainQueue::Handle(double, MainQueue::Work)> after;
    std::function<std::optional<std::string>(const std::string&)> displayName;  // empty: last scan
    // Tells the user the chain's file could not be read; empty: nobody is told.
    std::function<void(const std::string&)> notice;
  };

  // The services the application runs the seam chain with: its editor windows follow the chain
  // (on the main queue), the user told through `notice`.
  static Services liveServices(std::function<void(const std::string&)> notice);

  // On "seam-fx-chain.json" in the support folder.
  explicit SeamFXChain(Services services = {});
  // On an explicit file (probes, tests).
  SeamFXChain(const std::string& storePath, Services services);
  ~SeamFXChain();
  SeamFXChain(const SeamFXChain&) = delete;
  SeamFXChain& operator=(const SeamFXChain&) = delete;

  FXChainStore& store() { return *store_; }

  nlohmann::ordered_json chainStateForJS() const;
  // The first 10 identifiers; kept identifiers keep their slot (state, bypass) and loaded unit.
  // Background thread.
  void setSlots(const std::vector<std::string>& identifiers);
  // Background thread: the same plug-ins, all loaded, take the states and flags in place.
  void applySlots(const std::vector<FXSlotSetting>& slots, float mix);
  void setBypass(int slot, bool bypassed);
  // Clamped to 0 ... 1; not a number stores 1.
  void setMix(float mix);
  float mix() const;
  // At least one stored slot not bypassed (loaded or not).
  bool isActive() const;
  std::vector<std::string> presetNames() const;
  void savePreset(const std::string& name);
  void deletePreset(const std::string& name);
  // Background thread; an unknown name changes nothing.
  void applyPreset(const std::string& name);
  // The unit loaded for the slot, or null.
  std::shared_ptr<PluginInstance> unit(int slot) const;
  void captureState(int slot);
  void captureAllStates();
  std::vector<FXSlotSetting> currentSlotsSnapshot() const;
  // At launch: empties the stored slots; presets and mix stay.
  void loadPersistedChain();

  // Runs body with the render slots (live units when every slot has one, else the stored
  // states) while holding the render lock, so two renders never drive the same units. Off the
  // main thread only (renders block): throws std::logic_error there.
  template <class Body>
  decltype(auto) withRenderSlots(Body&& body) {
    auto slots = beginRender();
    std::lock_guard lock(renderLock_);
    return std::forward<Body>(body)(slots);
  }
  // The main thread's way: body runs with the render slots on a background queue, then done
  // (if any) on the main queue.
  void withRenderSlotsAsync(std::function<void(const std::vector<FXOfflineRenderer::Slot>&)> body,
                            std::function<void()> done = {});

  // What the seamless-loop renderers do with a finished loop: when the chain is active and the
  // seam fade is longer than zero, the seam render with the chain's slots and mix; otherwise,
  // or when that render fails (logged), the loop as it is. Off the main thread.
  std::string renderSeam(const std::string& loopURL, double fadeSeconds);

  // Called on the main queue 0.5 s after the last parameter change of a unit, unless the values
  // are those of the last render.
  std::function<void()> onParametersChanged;

  ParameterSnapshot parameterSnapshot() const;

 private:
  struct Loaded {
    int slot = 0;
    std::string identifier;
    std::shared_ptr<PluginInstance> unit;
    int observer = 0;
  };
  struct Life;

  std::vector<FXOfflineRenderer::Slot> beginRender();
  void rebuildUnits(bool reuseExisting);
  void install(std::vector<Loaded> loaded, const Mapping& mapping);
  void observe(Loaded& loaded);
  void unobserveAll();
  void scheduleParameterRefresh();
  void parameterRefresh();
  std::vector<FXSlotSetting> snapshotLocked() const;
  const Loaded* loadedLocked(int slot, const std::vector<FXSlotSetting>& slots) const;
  void storeSlots(std::vector<FXSlotSetting> slots);

  std::unique_ptr<FXChainStore> store_;
  Services services_;
  std::recursive_mutex editMutex_;
  mutable std::recursive_mutex stateMutex_;
  std::vector<Loaded> loaded_;
  std::optional<ParameterSnapshot> lastRenderedParameters_;
  MainQueue::Handle parameterDebounce_;
  std::mutex renderLock_;
  std::shared_ptr<Life> life_;
};
