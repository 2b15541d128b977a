/*
 * Turns a stored slot list into plug-in instances and splices them between the sources and the
 * main mixer. An edit that changes the plug-ins first stores the new list; rebuildUnits then loads
 * it and hands the result to installUnits on the main thread, which swaps the units and rewires
 * the graph. Until that swap the slot list and the loaded units can differ, so lookups go by slot
 * number and a slot may have no unit. Methods ending in Locked expect stateMutex_ to be held.
 * Where both locks are taken, editMutex_ comes first; the reverse order could block two threads on
 * each other.
 */
#include "fx/FXChain.h"

#include "audio/AudioEngine.h"
#include "fx/FXPluginCatalog.h"
#include "fx/FXStateCoding.h"
#include "platform/plugins/PluginEffectUnit.h"
#include "platform/plugins/PluginHost.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "platform/ui/FXEditorWindowController.h"

#include <algorithm>
#include <cmath>

FXChain::FXChain(std::function<void(const std::string&)> notice)
    : store_(std::make_unique<FXChainStore>("fx-chain.json", std::move(notice))) {}

FXChain::FXChain(const std::string& probeStoreURL)
    : store_(std::make_unique<FXChainStore>(probeStoreURL, true, FXChainStore::Services{})) {}

FXChain::~FXChain() = default;

std::unique_ptr<FXChain> FXChain::live(AudioEngine& engine, std::function<void(const std::string&)> notice) {
  auto chain = std::make_unique<FXChain>(std::move(notice));
  chain->onUnitsReplaced = [] { FXEditorWindowController::shared().remapForChainChange(false, {}); };
  chain->attachTo(engine);
  return chain;
}

void FXChain::attachTo(AudioEngine& engine) {
  // The hooks capture this chain, and the restart callback below refers to the engine, so both
  // must stay alive for as long as these can be called.
  engine.effectChain.buildSubgraphIfNeeded = [this](AudioGraph& graph) { buildSubgraphIfNeeded(graph); };
  engine.effectChain.reconnectForFormatChange = [this](AudioGraph& graph) { reconnectForFormatChange(graph); };
  engine.effectChain.connectSource = [this](const std::shared_ptr<AudioNode>& source, AudioGraph& graph,
                                            const AudioFormat& format) { connectSourceNode(source, graph, format); };
  setEngine(&engine.sharedEngine(), [&engine] { engine.ensureEngineRunning(); });
}

void FXChain::setEngine(AudioGraph* engine, std::function<void()> ensureRunning) {
  engine_ = engine;
  ensureRunning_ = std::move(ensureRunning);
}

AudioFormat FXChain::canonicalFormat(AudioGraph& engine) {
  auto output = engine.outputFormat(engine.outputNode(), 0);
  double rate = output && output->sampleRate > 0 ? output->sampleRate : 44100;
  return AudioFormat::standard(rate, 2);
}

bool FXChain::isAttached(AudioGraph& engine, const std::shared_ptr<AudioNode>& node) const {
  auto nodes = engine.attachedNodes();
  return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

// The two levels add up to 1: at currentWet 0.25 the dry mixer plays at 0.75 and the wet mixer at
// 0.25. Before the subgraph exists there is nothing to set and only currentWet holds the level.
void FXChain::applyVolumes() {
  if (dryMixer) dryMixer->setOutputVolume(float(1 - currentWet));
  if (wetMixer) wetMixer->setOutputVolume(float(currentWet));
}

void FXChain::buildSubgraphIfNeeded(AudioGraph& engine) {
  // The input mixer doubles as the "already built" mark, so repeated calls, one for each connected
  // source, cost nothing.
  if (fxInputMixer) return;
  if (!engine_) engine_ = &engine;
  auto input = std::make_shared<MixerNode>();
  auto dry = std::make_shared<MixerNode>();
  auto wet = std::make_shared<MixerNode>();
  engine.attach(input);
  engine.attach(dry);
  engine.attach(wet);
  AudioFormat format = canonicalFormat(engine);
  engine.connect(dry, engine.mainMixerNode(), format);
  engine.connect(wet, engine.mainMixerNode(), format);
  dry->setOutputVolume(1);
  wet->setOutputVolume(0);
  // The members are set before the wiring call, which returns at once while one of the three
  // mixers is missing.
  fxInputMixer = input;
  dryMixer = dry;
  wetMixer = wet;
  rebuildGraphConnections(engine);
}

void FXChain::connectSourceNode(const std::shared_ptr<AudioNode>& source, AudioGraph& engine,
                                const AudioFormat& format) {
  buildSubgraphIfNeeded(engine);
  std::shared_ptr<AudioNode> input = fxInputMixer;
  if (!input) input = engine.mainMixerNode();
  engine.connect(source, input, format);
}

// Rewires everything between the input mixer and the wet mixer from the current units; the links
// from the dry and wet mixers to the main mixer are left alone. With units A and B the input feeds
// the dry mixer and A, A feeds B, and B feeds the wet mixer. Old outputs are cut first so that no
// link of an earlier order survives.
void FXChain::rebuildGraphConnections(AudioGraph& engine) {
  if (!fxInputMixer || !dryMixer || !wetMixer) return;
  AudioFormat format = canonicalFormat(engine);
  for (const auto& unit : units) {
    if (isAttached(engine, unit)) engine.disconnectNodeOutput(unit);
  }
  engine.disconnectNodeOutput(fxInputMixer);
  for (size_t i = 0; i < units.size(); ++i) {
    if (!isAttached(engine, units[i])) engine.attach(units[i]);
    if (i > 0) engine.connect(units[i - 1], units[i], format);
  }
  // Both destinations go into one connect call because the single output of the input mixer must
  // feed the dry and the wet path at the same time.
  std::vector<ConnectionPoint> points;
  points.push_back({dryMixer, engine.nextAvailableInputBus(dryMixer)});
  if (units.empty()) {
    points.push_back({wetMixer, engine.nextAvailableInputBus(wetMixer)});
  } else {
    points.push_back({units.front(), 0u});
  }
  engine.connect(fxInputMixer, points, 0, format);
  if (!units.empty()) engine.connect(units.back(), wetMixer, format);
}

// The canonical format follows the output's rate, so after a change each link has to be made again
// in the new format: here the two into the main mixer, in rebuildGraphConnections the rest.
void FXChain::reconnectForFormatChange(AudioGraph& engine) {
  if (!dryMixer || !wetMixer) return;
  AudioFormat format = canonicalFormat(engine);
  engine.disconnectNodeOutput(dryMixer);
  engine.disconnectNodeOutput(wetMixer);
  engine.connect(dryMixer, engine.mainMixerNode(), format);
  engine.connect(wetMixer, engine.mainMixerNode(), format);
  rebuildGraphConnections(engine);
  applyVolumes();
}

void FXChain::tickWet(double target) {
  double t = isEngaged ? (std::isnan(target) ? 0.0 : std::clamp(target, 0.0, 1.0)) : 0.0;
  // Covers 35% of the remaining distance per call, so the speed of the fade depends on how often
  // it is called. From 0 toward 1 the level goes 0.35, 0.5775 and so on.
  double w = currentWet + (t - currentWet) * 0.35;
  // The steps shrink without ever landing on the target, so the last thousandth is jumped. A fade
  // from 0 to 1 arrives on the 17th call.
  if (std::fabs(w - t) < 0.001) w = t;
  currentWet = w;
  applyVolumes();
}

void FXChain::resetTails() {
  if (engine_) resetTails(*engine_, ensureRunning_);
}

void FXChain::resetTails(AudioGraph& engine, const std::function<void()>& ensureRunning) {
  if (units.empty()) return;
  // Remembered before the pause, so that an engine that was already stopped is not started by a
  // reset.
  bool running = engine.isRunning();
  if (running) {
    if (onGraphWillChange) onGraphWillChange();
    engine.pause();
  }
  {
    std::lock_guard lock(stateMutex_);
    // Nothing renders while the engine is paused, so the units are reset directly.
    for (const auto& unit : loaded_) unit.instance->reset();
  }
  if (running && ensureRunning) ensureRunning();
}

// ---- Units

void FXChain::rebuildUnits() {
  // Held for the whole load, so a second edit waits instead of loading in parallel and overwriting
  // the single crash marker. It is recursive because setSlots, applyPreset, applyTrackChain and
  // loadPersistedChain call in here with it already held.
  std::lock_guard edit(editMutex_);
  std::vector<FXSlotSetting> list = slots();
  std::vector<std::string> quarantined = store_->settings().blacklistedIdentifiers;
  std::vector<LoadedUnit> loaded;
  for (size_t i = 0; i < list.size(); ++i) {
    const FXSlotSetting& slot = list[i];
    // A quarantined plug-in keeps its place in the slot list but gets no unit, so the signal
    // passes from the unit before it to the one after.
    if (std::find(quarantined.begin(), quarantined.end(), slot.identifier) != quarantined.end()) continue;
    // The crash marker: a process that dies during this load leaves it in the file.
    store_->setPendingLoad(slot.identifier);
    std::shared_ptr<PluginInstance> instance;
    try {
      instance =
          FXOfflineRenderer::instantiateSynchronously({slot.identifier, std::nullopt, false, nullptr}, instantiator);
    } catch (const std::exception&) {
      Log::write("TAMBRELIX: FXChain - could not instantiate " + slot.identifier);
      // A load that throws is an ordinary failure, not a crash. Without clearing the marker here,
      // the next launch could quarantine the plug-in.
      store_->setPendingLoad(std::nullopt);
      continue;
    }
    // Done before the marker is cleared, so a process that dies while restoring the state leaves
    // the marker behind too.
    if (auto state = FXStateCoding::decode(slot.stateBase64)) instance->setFullState(*state);
    // The page shows the stored flag; the unit follows it from the start.
    instance->setBypassed(slot.bypassed);
    auto node = std::make_shared<EffectUnitNode>(std::make_shared<PluginEffectUnit>(instance));
    // The slot number is stored because skipped slots make positions differ: if slot 1 of 0, 1 and
    // 2 fails, the units at positions 0 and 1 belong to slots 0 and 2.
    loaded.push_back({int(i), instance, node});
    store_->setPendingLoad(std::nullopt);
  }
  if (MainQueue::isMainThread()) {
    installUnits(std::move(loaded));
  } else {
    auto shared = std::make_shared<std::vector<LoadedUnit>>(std::move(loaded));
    MainQueue::async([this, shared] { installUnits(std::move(*shared)); });
  }
}

// Replaces the whole set of units at once. The old nodes leave the graph while the units member
// still names them; only then do loaded_ and units take the new set.
void FXChain::installUnits(std::vector<LoadedUnit> loaded) {
  // Every unit is new: the live chain's open editors belonged to the old ones.
  if (onUnitsReplaced) onUnitsReplaced();
  if (engine_) {
    for (const auto& unit : units) {
      if (isAttached(*engine_, unit)) {
        engine_->disconnectNodeOutput(unit);
        engine_->detach(unit);
      }
    }
  }
  std::vector<std::shared_ptr<AudioNode>> nodes;
  // Collected before the move below, which empties the list.
  for (const auto& unit : loaded) nodes.push_back(unit.node);
  {
    std::lock_guard lock(stateMutex_);
    loaded_ = std::move(loaded);
  }
  units = std::move(nodes);
  // Without a subgraph there is nothing to wire yet. The units wait in the member, and
  // buildSubgraphIfNeeded connects them when it runs.
  if (!fxInputMixer) return;
  // The new units start silent and tickWet fades them in, instead of cutting in at the old level.
  currentWet = 0;
  applyVolumes();
  if (onGraphWillChange) onGraphWillChange();
  if (engine_) rebuildGraphConnections(*engine_);
  if (ensureRunning_) ensureRunning_();
}

const FXChain::LoadedUnit* FXChain::loadedLocked(int slot) const {
  for (const auto& unit : loaded_)
    if (unit.slot == slot) return &unit;
  return nullptr;
}

std::shared_ptr<PluginInstance> FXChain::unit(int slot) const {
  std::lock_guard lock(stateMutex_);
  // The range is checked against the slot list, not the loaded units. After the list shrinks from
  // three slots to one, slot 2 gives null at once, even while its old unit still awaits
  // replacement.
  if (slot < 0 || size_t(slot) >= slotsLocked().size()) return nullptr;
  const LoadedUnit* unit = loadedLocked(slot);
  return unit ? unit->instance : nullptr;
}

// ---- Slots

std::vector<FXSlotSetting> FXChain::slotsLocked() const {
  return trackSlots_ ? *trackSlots_ : store_->settings().slots;
}

std::vector<FXSlotSetting> FXChain::slots() const {
  std::lock_guard lock(stateMutex_);
  return slotsLocked();
}

bool FXChain::isTrackScoped() const {
  std::lock_guard lock(stateMutex_);
  return trackSlots_.has_value();
}

std::optional<std::vector<FXSlotSetting>> FXChain::trackSlots() const {
  std::lock_guard lock(stateMutex_);
  return trackSlots_;
}

void FXChain::writeSlotsLocked(std::vector<FXSlotSetting> list) {
  if (trackSlots_) {
    trackSlots_ = list;
    if (onTrackChainChanged) {
      // Callback and list are copied into the task, so it delivers this very list even if the
      // chain changes before the main queue gets to it.
      auto callback = onTrackChainChanged;
      MainQueue::async([callback, list] { callback(list); });
    }
    return;
  }
  store_->update([&](FXChainSettings& settings) { settings.slots = std::move(list); });
  store_->write().ignore("the store logged it, and the next change writes the chain again");
}

// None means either that the slot has no unit or that its state could not be encoded; callers then
// keep the saved state.
std::optional<std::string> FXChain::captureLocked(int slot) const {
  const LoadedUnit* unit = loadedLocked(slot);
  if (!unit) return std::nullopt;
  return FXStateCoding::encode(unit->instance->fullState());
}

// The stored list with the live state of each loaded unit put over the saved one. Nothing is
// written back. The lock is recursive, so callers may already hold it.
std::vector<FXSlotSetting> FXChain::currentSlotsSnapshot() const {
  std::lock_guard lock(stateMutex_);
  auto list = slotsLocked();
  for (size_t i = 0; i < list.size(); ++i)
    if (auto state = captureLocked(int(i))) list[i].stateBase64 = state;
  return list;
}

void FXChain::writeSlots(std::vector<FXSlotSetting> list) {
  std::lock_guard lock(stateMutex_);
  writeSlotsLocked(std::move(list));
}

bool FXChain::hasLiveUnits() const {
  std::lock_guard lock(stateMutex_);
  return !loaded_.empty();
}

std::vector<FXOfflineRenderer::Slot> FXChain::exportSlots() const {
  std::vector<FXOfflineRenderer::Slot> out;
  for (const auto& slot : currentSlotsSnapshot())
    out.push_back({slot.identifier, slot.stateBase64, slot.bypassed, nullptr});
  return out;
}

std::set<std::string> FXChain::knownIdentifiers() const {
  if (catalogIdentifiers) return catalogIdentifiers();
  std::set<std::string> known;
  for (const auto& plugin : FXPluginCatalog::lastKnownGood()) known.insert(plugin.identifier);
  // The catalog's own listing rule: a registered effect the catalog leaves out (mono only, say)
  // would be shown as loaded and never process.
  for (const auto& plugin : FXPluginCatalog::listEffectPlugins()) known.insert(plugin.identifier);
  return known;
}

void FXChain::setSlots(const std::vector<std::string>& identifiers) {
  std::lock_guard edit(editMutex_);
  // Gathered before the state lock is taken, so that listing the catalog does not hold up the
  // threads that read the slots.
  std::set<std::string> known = knownIdentifiers();
  {
    std::lock_guard lock(stateMutex_);
    auto snapshot = currentSlotsSnapshot();
    std::vector<FXSlotSetting> list;
    // The limit counts the identifiers given, not those accepted: with two unknown ones among the
    // first ten, eight slots result and an eleventh is not looked at.
    for (size_t i = 0; i < identifiers.size() && i < 10; ++i) {
      const std::string& identifier = identifiers[i];
      if (!known.count(identifier)) {
        Log::write("TAMBRELIX: FXChain - ignoring a plug-in that is not in the catalog: " + identifier);
        continue;
      }
      auto same = std::find_if(snapshot.begin(), snapshot.end(),
                               [&](const FXSlotSetting& s) { return s.identifier == identifier; });
      // A plug-in that was already in the chain keeps its name, bypass flag and current state, so
      // reordering or adding others does not reset it.
      if (same != snapshot.end()) {
        list.push_back(*same);
      } else {
        list.push_back(
            {identifier, FXPluginCatalog::lastKnownName(identifier).value_or(identifier), std::nullopt, false});
      }
    }
    writeSlotsLocked(std::move(list));
  }
  rebuildUnits();
}

void FXChain::setBypass(int slot, bool bypassed) {
  std::lock_guard lock(stateMutex_);
  auto list = slotsLocked();
  if (slot < 0 || size_t(slot) >= list.size()) return;
  list[size_t(slot)].bypassed = bypassed;
  // A slot without a unit still has its flag stored, and rebuildUnits applies it at the next load.
  if (const LoadedUnit* unit = loadedLocked(slot)) unit->instance->setBypassed(bypassed);
  writeSlotsLocked(std::move(list));
}

void FXChain::captureState(int slot) {
  std::lock_guard lock(stateMutex_);
  auto list = slotsLocked();
  if (slot < 0 || size_t(slot) >= list.size() || !loadedLocked(slot)) return;
  auto state = captureLocked(slot);
  if (!state) {
    // Clearing it would lose the user's settings for good; the saved state stays.
    Log::write("TAMBRELIX: FXChain - no state captured from slot " + std::to_string(slot) + ", keeping the saved one");
    return;
  }
  list[size_t(slot)].stateBase64 = state;
  writeSlotsLocked(std::move(list));
}

void FXChain::savePreset(const std::string& name) { store_->savePreset(name, currentSlotsSnapshot()); }

void FXChain::deletePreset(const std::string& name) { store_->deletePreset(name); }

// Replaces the list in use, which is the track chain while one is set, and reloads its units. An
// unknown name changes nothing.
void FXChain::applyPreset(const std::string& name) {
  std::lock_guard edit(editMutex_);
  {
    std::lock_guard lock(stateMutex_);
    auto presets = store_->settings().presets;
    auto preset = std::find_if(presets.begin(), presets.end(), [&](const FXChainPreset& p) { return p.name == name; });
    if (preset == presets.end()) return;
    writeSlotsLocked(preset->slots);
  }
  rebuildUnits();
}

// Only the scope changes: the plug-ins are the same, so the loaded units stay in use and nothing
// is reloaded.
void FXChain::adoptCurrentAsTrackChain() {
  std::lock_guard lock(stateMutex_);
  trackSlots_ = currentSlotsSnapshot();
}

void FXChain::applyTrackChain(const std::optional<std::vector<FXSlotSetting>>& given) {
  std::lock_guard edit(editMutex_);
  std::vector<FXSlotSetting> next;
  bool sameIdentifiers = false, allLoaded = false;
  {
    std::lock_guard lock(stateMutex_);
    next = given ? *given : store_->settings().slots;
    auto old = slotsLocked();
    // Compared place by place, since units are bound to slot numbers: A, B against B, A counts as
    // different and reloads. Two empty lists count as the same.
    sameIdentifiers = old.size() == next.size() && std::equal(old.begin(), old.end(), next.begin(),
                                                              [](const FXSlotSetting& a, const FXSlotSetting& b) {
                                                                return a.identifier == b.identifier;
                                                              });
    allLoaded = true;
    for (size_t i = 0; i < old.size(); ++i) allLoaded = allLoaded && loadedLocked(int(i));
    // Set before either path below, because rebuildUnits reads the list to load through slots().
    trackSlots_ = given;
  }
  if (sameIdentifiers && allLoaded) {
    // The same plug-ins: swap states and bypass flags on the live units instead of reloading.
    auto reapply = [this, next] {
      std::lock_guard lock(stateMutex_);
      for (size_t i = 0; i < next.size(); ++i) {
        const LoadedUnit* unit = loadedLocked(int(i));
        if (!unit) continue;
        if (auto state = FXStateCoding::decode(next[i].stateBase64)) unit->instance->setFullState(*state);
        unit->instance->setBypassed(next[i].bypassed);
      }
    };
    // The state lock was released above because reapply takes it on the main thread; waiting for
    // that while holding it would never end. editMutex_ stays held during the wait.
    if (MainQueue::isMainThread())
      reapply();
    else
      MainQueue::sync(reapply);
    return;
  }
  rebuildUnits();
}

void FXChain::removeFromBlacklist(const std::string& identifier) {
  store_->update([&](FXChainSettings& settings) { std::erase(settings.blacklistedIdentifiers, identifier); });
  store_->write().ignore("the store logged it, and the next change writes the chain again");
}

std::optional<std::string> FXChain::loadPersistedChain() {
  std::lock_guard edit(editMutex_);
  auto pending = store_->settings().pendingLoadIdentifier;
  if (pending) {
    Log::write("TAMBRELIX: FXChain - previous launch died loading " + *pending + ", blacklisting");
    // Must come before rebuildUnits, which reads the quarantine list to decide what to skip;
    // otherwise the same plug-in would be loaded again.
    store_->blacklist(*pending);
  }
  if (!store_->settings().slots.empty()) rebuildUnits();
  return pending;
}

nlohmann::ordered_json FXChain::chainStateForJS() const {
  std::lock_guard lock(stateMutex_);
  auto settings = store_->settings();
  nlohmann::ordered_json state;
  state["scope"] = trackSlots_ ? "track" : "global";
  auto presets = nlohmann::ordered_json::array();
  for (const auto& p : settings.presets) presets.push_back(p.name);
  state["presets"] = presets;
  auto list = nlohmann::ordered_json::array();
  auto current = slotsLocked();
  for (size_t i = 0; i < current.size(); ++i) {
    // "loaded" is false for a slot whose plug-in is quarantined, failed to load or is not
    // installed yet, so the page can tell it from a working one.
    list.push_back({{"identifier", current[i].identifier},
                    {"displayName", current[i].displayName},
                    {"bypassed", current[i].bypassed},
                    {"loaded", loadedLocked(int(i)) != nullptr}});
  }
  state["slots"] = list;
  state["blacklisted"] = settings.blacklistedIdentifiers;
  double latency = 0;
  // The units run in series, so their delays add up: 0.01 s and 0.02 s give 0.03 s. Bypassed units
  // are counted too.
  for (const auto& unit : loaded_) latency += unit.instance->latencySeconds();
  state["latencySeconds"] = latency;
  return state;
}

// ---- Automation

void FXChain::setParamCurves(std::vector<FXParamCurve> curves) {
  std::lock_guard lock(stateMutex_);
  paramCurves_ = std::move(curves);
}

std::vector<FXParamCurve> FXChain::paramCurves() const {
  std::lock_guard lock(stateMutex_);
  return paramCurves_;
}

void FXChain::applyParamAutomation(double seconds) {
  std::lock_guard lock(stateMutex_);
  for (const auto& curve : paramCurves_) {
    const LoadedUnit* unit = loadedLocked(curve.slot);
    // Curves name slots by number, so one whose slot has no unit is passed over and works again
    // once a unit is installed there.
    if (unit) curve.applyTo(*unit->instance, seconds);
  }
}
