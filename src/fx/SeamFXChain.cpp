/*
 * Keeps effect units loaded beside a stored list of slots and lends them to seam renders. An edit
 * writes the slots to the store, builds or reuses units without holding the state lock, then swaps
 * the unit list in under it and reports where the reused units moved. Parameter changes hop to the
 * main queue, are debounced, and are stored and announced only if the values differ from those of
 * the last render. Where both locks are taken, editMutex_ comes before stateMutex_; both are
 * recursive because the methods nest.
 */
#include "fx/SeamFXChain.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <shared_mutex>

#include "fx/FXPluginCatalog.h"
#include "fx/FXStateCoding.h"
#include "fx/SeamFX.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "platform/ui/FXEditorWindowController.h"
#include "state/AudioFileOpener.h"

// Queued work and background renders reach the chain through this, so nothing runs on a chain
// that is gone. A chain is destroyed on the main thread (where its queued work runs); it waits
// for background renders that hold it.
struct SeamFXChain::Life {
  // Guards the chain pointer alone.
  std::mutex mutex;
  SeamFXChain* chain = nullptr;
  // Held shared by a background render and exclusively by the destructor, which thereby waits for
  // renders under way.
  std::shared_mutex renders;

  // The lock is released on return, so the pointer stays good only on the main thread, where the
  // chain is destroyed, or while the caller holds `renders`.
  SeamFXChain* get() {
    std::lock_guard lock(mutex);
    return chain;
  }
};

namespace {
constexpr int kMaxSlots = 10;
constexpr double kDebounceSeconds = 0.5;

// Meters and read-only parameters move without an edit by the user; counting them would trigger
// refreshes during plain playback.
bool observed(const PluginParameter& p) {
  return (p.flags & PluginParameter::flagWritable) && !(p.flags & PluginParameter::flagMeterReadOnly);
}
}  // namespace

SeamFXChain::Services SeamFXChain::liveServices(std::function<void(const std::string&)> notice) {
  Services services;
  services.notice = std::move(notice);
  // The mapping is captured by value because the queued call runs after the caller's mapping may
  // be gone.
  services.remapEditors = [](const Mapping& mapping) {
    auto remap = [mapping] { FXEditorWindowController::shared().remapForChainChange(true, mapping); };
    if (MainQueue::isMainThread())
      remap();
    else
      MainQueue::async(remap);
  };
  return services;
}

// store_ is declared before services_ and so is initialised first, while services.notice is still
// intact. Swapping the two members would hand the store a moved-from function.
SeamFXChain::SeamFXChain(Services services)
    : store_(std::make_unique<FXChainStore>("seam-fx-chain.json", services.notice)),
      services_(std::move(services)),
      life_(std::make_shared<Life>()) {
  life_->chain = this;
}

SeamFXChain::SeamFXChain(const std::string& storePath, Services services)
    : store_(std::make_unique<FXChainStore>(storePath, true, FXChainStore::Services{services.notice})),
      services_(std::move(services)),
      life_(std::make_shared<Life>()) {
  life_->chain = this;
}

SeamFXChain::~SeamFXChain() {
  {
    // The pointer is cleared before waiting: a render that starts later finds null, and one that
    // already has the pointer holds `renders`, which the next lock waits for.
    std::lock_guard lock(life_->mutex);
    life_->chain = nullptr;
  }
  std::unique_lock renders(life_->renders);
  if (parameterDebounce_) parameterDebounce_->cancel();
  std::lock_guard lock(stateMutex_);
  unobserveAll();
}

// ---- Slots and units

const SeamFXChain::Loaded* SeamFXChain::loadedLocked(int slot, const std::vector<FXSlotSetting>& slots) const {
  // The caller holds stateMutex_, and the result points into loaded_, so it must not outlive that
  // lock. Position and identifier must both match: after a reorder in the store, a unit not yet
  // rebuilt counts as not loaded.
  if (slot < 0 || size_t(slot) >= slots.size()) return nullptr;
  for (const auto& loaded : loaded_)
    if (loaded.slot == slot && loaded.identifier == slots[size_t(slot)].identifier) return &loaded;
  return nullptr;
}

// Memory is updated first, so a failed write loses nothing for the running program.
void SeamFXChain::storeSlots(std::vector<FXSlotSetting> slots) {
  store_->update([&](FXChainSettings& settings) { settings.slots = std::move(slots); });
  store_->write().ignore("the store logged it, and the next change writes the chain again");
}

// The stored slots with the present state of each loaded unit put in. A slot without a unit keeps
// its stored state, so a plug-in that failed to load does not lose its settings.
std::vector<FXSlotSetting> SeamFXChain::snapshotLocked() const {
  auto slots = store_->settings().slots;
  for (size_t i = 0; i < slots.size(); ++i)
    if (const Loaded* loaded = loadedLocked(int(i), slots))
      slots[i].stateBase64 = FXStateCoding::encode(loaded->unit->fullState());
  return slots;
}

std::vector<FXSlotSetting> SeamFXChain::currentSlotsSnapshot() const {
  std::lock_guard lock(stateMutex_);
  return snapshotLocked();
}

std::shared_ptr<PluginInstance> SeamFXChain::unit(int slot) const {
  std::lock_guard lock(stateMutex_);
  const Loaded* loaded = loadedLocked(slot, store_->settings().slots);
  return loaded ? loaded->unit : nullptr;
}

// The edit lock spans both the store update and the rebuild, so no other edit can slip between
// them. The snapshot comes from the live units, which carries unsaved knob changes over to the
// kept slots.
void SeamFXChain::setSlots(const std::vector<std::string>& identifiers) {
  std::lock_guard edit(editMutex_);
  {
    std::lock_guard lock(stateMutex_);
    auto snapshot = snapshotLocked();
    std::vector<FXSlotSetting> slots;
    for (size_t i = 0; i < identifiers.size() && i < size_t(kMaxSlots); ++i) {
      const std::string& identifier = identifiers[i];
      auto same = std::find_if(snapshot.begin(), snapshot.end(),
                               [&](const FXSlotSetting& s) { return s.identifier == identifier; });
      if (same != snapshot.end()) {
        slots.push_back(*same);
        continue;
      }
      // The name falls back from the service or last scan to the identifier itself, so a slot
      // always has a text to show.
      auto name =
          services_.displayName ? services_.displayName(identifier) : FXPluginCatalog::lastKnownName(identifier);
      slots.push_back({identifier, name.value_or(identifier), std::nullopt, false});
    }
    storeSlots(std::move(slots));
  }
  // Called after stateMutex_ is released: loading plug-ins can be slow, and readers of the unit
  // list must not wait for it.
  rebuildUnits(true);
}

// Works on copies of the slots and units; stateMutex_ is held only to take them and later to
// install the result.
void SeamFXChain::rebuildUnits(bool reuseExisting) {
  std::lock_guard edit(editMutex_);
  std::vector<FXSlotSetting> slots;
  std::vector<Loaded> old;
  {
    std::lock_guard lock(stateMutex_);
    slots = store_->settings().slots;
    old = loaded_;
  }
  std::vector<bool> taken(old.size(), false);
  Mapping mapping;
  std::vector<Loaded> fresh;
  for (size_t i = 0; i < slots.size(); ++i) {
    const FXSlotSetting& slot = slots[i];
    if (reuseExisting) {
      auto reuse = std::find_if(old.begin(), old.end(), [&](const Loaded& l) {
        // The address difference is the unit's index in `old`. A unit already taken is passed
        // over, so a plug-in listed twice never shares one unit between two slots.
        return !taken[size_t(&l - old.data())] && l.identifier == slot.identifier;
      });
      if (reuse != old.end()) {
        taken[size_t(reuse - old.begin())] = true;
        // Old index to new. Going from A, B to B, A gives 0 to 1 and 1 to 0.
        mapping[reuse->slot] = int(i);
        reuse->unit->setBypassed(slot.bypassed);
        // The observer number starts at 0 here; install removes the old registration through
        // loaded_ and then registers anew.
        fresh.push_back({int(i), slot.identifier, reuse->unit, 0});
        continue;
      }
    }
    std::shared_ptr<PluginInstance> unit;
    try {
      unit = FXOfflineRenderer::instantiateSynchronously({slot.identifier, std::nullopt, false, nullptr},
                                                         services_.instantiator);
    } catch (const std::exception&) {
      // The slot stays stored but gets no unit. The others keep their own index i, so nothing
      // shifts into the gap.
      Log::write("TAMBRELIX: SeamFXChain - could not instantiate " + slot.identifier);
      continue;
    }
    if (auto state = FXStateCoding::decode(slot.stateBase64)) unit->setFullState(*state);
    unit->setBypassed(slot.bypassed);
    fresh.push_back({int(i), slot.identifier, std::move(unit), 0});
  }
  install(std::move(fresh), reuseExisting ? mapping : Mapping{});
}

// Observers are removed before the swap because their numbers are known only to the outgoing list.
// The editors are told after the lock is released, when the new units can already be looked up.
void SeamFXChain::install(std::vector<Loaded> loaded, const Mapping& mapping) {
  {
    std::lock_guard lock(stateMutex_);
    unobserveAll();
    loaded_ = std::move(loaded);
    for (auto& l : loaded_) observe(l);
  }
  if (services_.remapEditors) services_.remapEditors(mapping);
}

// Sets states on the existing units when the stored and new identifiers agree in number and order
// and each slot has its unit. If one differs or is missing, all units are built afresh from the
// slots just stored.
void SeamFXChain::applySlots(const std::vector<FXSlotSetting>& slots, float newMix) {
  std::lock_guard edit(editMutex_);
  bool inPlace = false;
  {
    std::lock_guard lock(stateMutex_);
    auto stored = store_->settings().slots;
    inPlace = stored.size() == slots.size() &&
              std::equal(stored.begin(), stored.end(), slots.begin(),
                         [](const FXSlotSetting& a, const FXSlotSetting& b) { return a.identifier == b.identifier; });
    for (size_t i = 0; inPlace && i < stored.size(); ++i) inPlace = loadedLocked(int(i), stored) != nullptr;
    storeSlots(slots);
  }
  setMix(newMix);
  if (!inPlace) {
    rebuildUnits(false);
    return;
  }
  // The edit lock is still held, so no other edit has replaced the units since the check above.
  std::lock_guard lock(stateMutex_);
  for (size_t i = 0; i < slots.size(); ++i) {
    const Loaded* loaded = loadedLocked(int(i), slots);
    if (!loaded) continue;
    if (auto state = FXStateCoding::decode(slots[i].stateBase64)) loaded->unit->setFullState(*state);
    loaded->unit->setBypassed(slots[i].bypassed);
  }
}

// Stores a full snapshot, so the live states of all loaded units are written along with the flag.
// An index out of range changes nothing.
void SeamFXChain::setBypass(int slot, bool bypassed) {
  std::lock_guard lock(stateMutex_);
  auto slots = snapshotLocked();
  if (slot < 0 || size_t(slot) >= slots.size()) return;
  slots[size_t(slot)].bypassed = bypassed;
  if (const Loaded* loaded = loadedLocked(slot, slots)) loaded->unit->setBypassed(bypassed);
  storeSlots(std::move(slots));
}

void SeamFXChain::setMix(float value) {
  // The test for not-a-number comes first because std::clamp would pass such a value through. 1.7
  // stores 1 and -0.2 stores 0.
  float clamped = std::isnan(value) ? 1.0f : std::clamp(value, 0.0f, 1.0f);
  store_->update([&](FXChainSettings& settings) { settings.mix = clamped; });
  store_->write().ignore("the store logged it, and the next change writes the chain again");
}

// A store without a mix counts as fully wet.
float SeamFXChain::mix() const { return store_->settings().mix.value_or(1.0f); }

bool SeamFXChain::isActive() const {
  auto slots = store_->settings().slots;
  return std::any_of(slots.begin(), slots.end(), [](const FXSlotSetting& s) { return !s.bypassed; });
}

std::vector<std::string> SeamFXChain::presetNames() const {
  std::vector<std::string> names;
  for (const auto& preset : store_->settings().presets) names.push_back(preset.name);
  return names;
}

void SeamFXChain::savePreset(const std::string& name) { store_->savePreset(name, currentSlotsSnapshot()); }

void SeamFXChain::deletePreset(const std::string& name) { store_->deletePreset(name); }

// Units are built anew rather than reused: the reuse path of rebuildUnits keeps a unit's present
// state, which would ignore the states in the preset.
void SeamFXChain::applyPreset(const std::string& name) {
  std::lock_guard edit(editMutex_);
  auto presets = store_->settings().presets;
  auto preset = std::find_if(presets.begin(), presets.end(), [&](const FXChainPreset& p) { return p.name == name; });
  if (preset == presets.end()) return;
  storeSlots(preset->slots);
  rebuildUnits(false);
}

// Unlike setBypass, this stores the live state of one slot and leaves the stored states of the
// others.
void SeamFXChain::captureState(int slot) {
  std::lock_guard lock(stateMutex_);
  auto slots = store_->settings().slots;
  const Loaded* loaded = loadedLocked(slot, slots);
  if (!loaded) return;
  slots[size_t(slot)].stateBase64 = FXStateCoding::encode(loaded->unit->fullState());
  storeSlots(std::move(slots));
}

void SeamFXChain::captureAllStates() {
  std::lock_guard lock(stateMutex_);
  // With no unit loaded there is no live state to take, so the file is not rewritten.
  if (loaded_.empty()) return;
  storeSlots(snapshotLocked());
}

// Loads no plug-in and leaves the unit list alone; it only empties the stored slots, and skips the
// write when they are empty already.
void SeamFXChain::loadPersistedChain() {
  if (store_->settings().slots.empty()) return;
  storeSlots({});
}

// One lock covers the slots and the unit list, so each "loaded" flag belongs to the slot it is
// sent with. It is false for a plug-in that could not be loaded.
nlohmann::ordered_json SeamFXChain::chainStateForJS() const {
  std::lock_guard lock(stateMutex_);
  auto settings = store_->settings();
  nlohmann::ordered_json state;
  state["mix"] = settings.mix.value_or(1.0f);
  auto names = nlohmann::ordered_json::array();
  for (const auto& preset : settings.presets) names.push_back(preset.name);
  state["presets"] = names;
  auto slots = nlohmann::ordered_json::array();
  for (size_t i = 0; i < settings.slots.size(); ++i) {
    const auto& slot = settings.slots[i];
    slots.push_back({{"identifier", slot.identifier},
                     {"displayName", slot.displayName},
                     {"bypassed", slot.bypassed},
                     {"loaded", loadedLocked(int(i), settings.slots) != nullptr}});
  }
  state["slots"] = slots;
  return state;
}

// ---- Renders

std::vector<FXOfflineRenderer::Slot> SeamFXChain::beginRender() {
  if (MainQueue::isMainThread())
    throw std::logic_error("SeamFXChain - renders with the seam chain's units run off the main thread");
  std::lock_guard lock(stateMutex_);
  auto stored = store_->settings().slots;
  // Taken before the render starts, so a knob moved during it differs from this snapshot and still
  // leads to a refresh.
  lastRenderedParameters_ = parameterSnapshot();
  // All or nothing: if one of three plug-ins has no unit, all three slots go out with stored
  // states and no live unit.
  bool allLoaded = true;
  for (size_t i = 0; i < stored.size(); ++i) allLoaded = allLoaded && loadedLocked(int(i), stored);
  std::vector<FXOfflineRenderer::Slot> slots;
  for (size_t i = 0; i < stored.size(); ++i) {
    if (allLoaded)
      slots.push_back({stored[i].identifier, std::nullopt, stored[i].bypassed, loadedLocked(int(i), stored)->unit});
    else
      slots.push_back({stored[i].identifier, stored[i].stateBase64, stored[i].bypassed, nullptr});
  }
  return slots;
}

void SeamFXChain::withRenderSlotsAsync(std::function<void(const std::vector<FXOfflineRenderer::Slot>&)> body,
                                       std::function<void()> done) {
  // The task captures the life object and not the chain, which may be destroyed before the queue
  // gets to it.
  auto life = life_;
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [life, body = std::move(body), done = std::move(done)] {
    {
      // Must be taken before asking for the chain; otherwise the destructor could finish between
      // the two steps.
      std::shared_lock holding(life->renders);
      if (SeamFXChain* chain = life->get()) {
        try {
          chain->withRenderSlots(body);
        } catch (const std::exception& error) {
          Log::write(std::string("TAMBRELIX: SeamFX render failed, using dry seam: ") + error.what());
        }
      }
    }
    // Outside the scope of the shared lock, and reached even when the render failed or the chain
    // is gone, so a caller waiting for done is always answered.
    if (done) MainQueue::async(done);
  });
}

std::string SeamFXChain::renderSeam(const std::string& loopURL, double fadeSeconds) {
  if (!isActive() || !(fadeSeconds > 0)) return loopURL;
  try {
    double rate = AudioFileOpener::open(loopURL)->processingFormat().sampleRate;
    // Fractions are cut off: 0.0101 s at 44100 Hz is 445.41 and gives 445 frames.
    auto fadeFrames = int64_t(fadeSeconds * rate);
    // Read before waiting for the render lock, so this render keeps the mix that was set when it
    // was asked for.
    float wet = mix();
    return withRenderSlots([&](const std::vector<FXOfflineRenderer::Slot>& slots) {
      return SeamFX::render(loopURL, fadeFrames, slots, wet);
    });
  } catch (const std::exception& error) {
    Log::write(std::string("TAMBRELIX: SeamFX render failed, using dry seam: ") + error.what());
    return loopURL;
  }
}

// ---- Parameter observation

SeamFXChain::ParameterSnapshot SeamFXChain::parameterSnapshot() const {
  // One map per loaded unit, in list order, so two snapshots are equal only if the units line up
  // and each observed value is the same. A value the unit does not report counts as its default.
  std::lock_guard lock(stateMutex_);
  ParameterSnapshot snapshot;
  for (const auto& loaded : loaded_) {
    std::map<uint64_t, float> values;
    for (const auto& p : loaded.unit->parameters())
      if (observed(p)) values[p.address] = loaded.unit->parameterValue(p.address).value_or(p.defaultValue);
    snapshot.push_back(std::move(values));
  }
  return snapshot;
}

void SeamFXChain::observe(Loaded& loaded) {
  PluginInstance* unit = loaded.unit.get();
  auto life = life_;
  // The unit is captured as a plain pointer, since a shared one kept by the unit's own observer
  // would form a cycle.
  loaded.observer = unit->addParameterObserver([unit, life](uint64_t address, float) {
    auto parameter = unit->parameter(address);
    // A change at an address the unit does not know is let through and counts as a change.
    if (parameter && !observed(*parameter)) return;
    // The hop keeps parameterDebounce_ on the main thread, which is why that member needs no lock.
    MainQueue::async([life] {
      if (SeamFXChain* chain = life->get()) chain->scheduleParameterRefresh();
    });
  });
}

// Leaves the observer numbers in place, so the list has to be replaced or dropped afterwards, as
// both callers do. 0 means not registered.
void SeamFXChain::unobserveAll() {
  for (auto& loaded : loaded_)
    if (loaded.observer) loaded.unit->removeParameterObserver(loaded.observer);
}

// Each change cancels the waiting timer and starts a new one: changes at 0, 0.3 and 0.6 s give a
// single refresh at 1.1 s.
void SeamFXChain::scheduleParameterRefresh() {
  if (parameterDebounce_) parameterDebounce_->cancel();
  auto life = life_;
  MainQueue::Work fire = [life] {
    if (SeamFXChain* chain = life->get()) chain->parameterRefresh();
  };
  parameterDebounce_ = services_.after ? services_.after(kDebounceSeconds, std::move(fire))
                                       : MainQueue::asyncAfter(kDebounceSeconds, std::move(fire));
}

void SeamFXChain::parameterRefresh() {
  std::optional<ParameterSnapshot> last;
  {
    std::lock_guard lock(stateMutex_);
    last = lastRenderedParameters_;
  }
  // A knob turned and put back ends here. Before the first render there is no snapshot to compare
  // with, so the refresh goes on.
  if (last && *last == parameterSnapshot()) return;
  // Stored before the callback, so a render it starts finds the new settings even if it has to use
  // stored states.
  captureAllStates();
  if (onParametersChanged) onParametersChanged();
}
