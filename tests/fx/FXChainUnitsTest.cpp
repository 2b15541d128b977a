#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "fx/FXChain.h"
#include "fx/FXOfflineRenderer.h"
#include "fx/FXPluginCatalog.h"
#include "fx/FXStateCoding.h"
#include "platform/graph/PlayerNode.h"
#include "platform/plugins/PluginHost.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "support/AudioFixtures.h"
#include "support/EngineFixtures.h"
#include "support/PassThroughUnit.h"
#include "support/TempFolder.h"

namespace {
const std::string delayId = "61756678.64656c79.6170706c";
const std::string distId = "61756678.64697374.6170706c";
const std::string rvb2Id = "61756678.72766232.6170706c";
const std::string mrevId = "61756678.6d726576.6170706c";
const std::string fakeId = "61756678.66616b65.74657374";
const std::string missingId = "61756678.6e6f6e65.6170706c";

PlistValue dictionaryWith(int64_t v) {
  auto d = PlistValue::makeDictionary();
  d.set("v", PlistValue::makeInteger(v));
  return d;
}

// A unit whose state the test decides; counts resets.
class FakeUnit : public PassThroughUnit {
 public:
  std::optional<PlistValue> state;
  int resets = 0;
  ComponentCode code() const override { return {0x61756678, 0x66616b65, 0x74657374}; }
  std::optional<PlistValue> fullState() override { return state; }
  bool setFullState(const PlistValue&) override { return true; }

 protected:
  struct CountingKernel : PassThroughUnit::Kernel {
    CountingKernel(FakeUnit& unit, double rate, int frames, int count) : Kernel(rate, frames, count), owner(unit) {}
    void reset() override { ++owner.resets; }
    FakeUnit& owner;
  };
  std::shared_ptr<PluginInstance::Kernel> createKernel(double rate, int frames, int count,
                                                       const std::shared_ptr<PluginInstance::Kernel>&) override {
    return std::make_shared<CountingKernel>(*this, rate, frames, count);
  }
};

nlohmann::json readJson(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

FXSlotSetting slot(const std::string& id, bool bypassed = false, std::optional<std::string> state = std::nullopt) {
  return {id, id.substr(9, 8), std::move(state), bypassed};
}

struct Lv2Path : ::testing::Environment {
  void SetUp() override { setenv("LV2_PATH", TAMBRELIX_TEST_LV2_PATH, 1); }
};
const auto* lv2Environment = ::testing::AddGlobalTestEnvironment(new Lv2Path);

class FXChainUnits : public ::testing::Test {
 protected:
  void open(const FXChainSettings& settings) {
    std::ofstream(path()) << settings.toJson().dump(2);
    chain = std::make_unique<FXChain>(path());
    chain->catalogIdentifiers = [] { return std::set<std::string>{delayId, distId, rvb2Id, mrevId, fakeId}; };
    chain->instantiator = [this](const ComponentCode& code, PluginHost::Completion done) {
      ++loads;
      auto pending = readJson(path()).value("pendingLoadIdentifier", std::string("(none)"));
      markers.push_back(pending);
      if (code.identifier() == fakeId) {
        auto unit = std::make_unique<FakeUnit>();
        fake = unit.get();
        fake->state = fakeState;
        done(std::move(unit), std::nullopt);
        return;
      }
      PluginHost::instantiate(code, std::move(done));
    };
    Log::setCapture([this](const std::string& line) { log.push_back(line); });
  }
  void TearDown() override { Log::setCapture(nullptr); }
  std::string path() const { return folder.file("fx-chain.json"); }
  bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
  std::vector<std::string> storedIds() const {
    std::vector<std::string> ids;
    auto file = readJson(path());
    for (const auto& s : file["slots"]) ids.push_back(s["identifier"]);
    return ids;
  }

  TempFolder folder;
  std::unique_ptr<FXChain> chain;
  int loads = 0;
  std::vector<std::string> markers;
  std::vector<std::string> log;
  FakeUnit* fake = nullptr;
  std::optional<PlistValue> fakeState;
};
}  // namespace

TEST_F(FXChainUnits, EachLoadIsMarkedAndSlotsKeepTheirPositions) {
  FXChainSettings settings;
  settings.slots = {slot(delayId), slot(distId), slot(missingId), slot(rvb2Id)};
  settings.blacklistedIdentifiers = {distId};
  open(settings);
  EXPECT_EQ(chain->loadPersistedChain(), std::nullopt);
  EXPECT_EQ(markers, (std::vector<std::string>{delayId, missingId, rvb2Id})) << "no marker for the quarantined slot";
  EXPECT_FALSE(readJson(path()).contains("pendingLoadIdentifier"));
  EXPECT_TRUE(logged("TAMBRELIX: FXChain - could not instantiate " + missingId));
  ASSERT_TRUE(chain->unit(0));
  EXPECT_EQ(chain->unit(0)->code().identifier(), delayId);
  ASSERT_TRUE(chain->unit(3));
  EXPECT_EQ(chain->unit(3)->code().identifier(), rvb2Id) << "no other slot's unit stands in";
  for (int i : {-1, 1, 2, 4}) EXPECT_FALSE(chain->unit(i)) << i;
  EXPECT_EQ(chain->units.size(), 2u);
  std::vector<bool> loaded;
  auto state = chain->chainStateForJS();
  for (const auto& s : state["slots"]) loaded.push_back(s["loaded"]);
  EXPECT_EQ(loaded, (std::vector<bool>{true, false, false, true}));
}

TEST_F(FXChainUnits, QuarantinesThePluginAPreviousLaunchDiedLoading) {
  FXChainSettings settings;
  settings.slots = {slot(delayId), slot(distId)};
  settings.blacklistedIdentifiers = {delayId};
  settings.pendingLoadIdentifier = delayId;
  open(settings);
  EXPECT_EQ(chain->loadPersistedChain(), delayId);
  EXPECT_TRUE(logged("TAMBRELIX: FXChain - previous launch died loading " + delayId + ", blacklisting"));
  auto state = chain->chainStateForJS();
  EXPECT_EQ(state["blacklisted"], nlohmann::ordered_json::array({delayId})) << "listed once";
  EXPECT_EQ(storedIds(), std::vector<std::string>{distId});
  EXPECT_FALSE(readJson(path()).contains("pendingLoadIdentifier"));
  ASSERT_TRUE(chain->unit(0));
  EXPECT_EQ(chain->unit(0)->code().identifier(), distId);

  chain->removeFromBlacklist(delayId);
  EXPECT_TRUE(readJson(path())["blacklistedIdentifiers"].empty());
}

TEST_F(FXChainUnits, SetSlotsTakesCatalogIdentifiersOnlyAndAtMostTen) {
  open({});
  FXPluginCatalog::setLastKnownGood({{mrevId, "Matrix Reverb", "TAMBRELIX", "1", false, false, true, true}});
  chain->setSlots({delayId});
  chain->setBypass(0, true);
  std::vector<std::string> ids = {"/tmp/evil.so", delayId, mrevId};
  for (int i = 0; i < 7; ++i) ids.push_back(distId);
  ids.push_back(rvb2Id);
  ids.push_back(rvb2Id);
  chain->setSlots(ids);
  FXPluginCatalog::setLastKnownGood({});
  auto list = chain->slots();
  ASSERT_EQ(list.size(), 9u) << "the first ten, less the one the catalog does not know";
  EXPECT_TRUE(logged("TAMBRELIX: FXChain - ignoring a plug-in that is not in the catalog: /tmp/evil.so"));
  EXPECT_EQ(list[0].identifier, delayId);
  EXPECT_TRUE(list[0].bypassed) << "an existing slot keeps its bypass flag";
  EXPECT_TRUE(list[0].stateBase64) << "and its freshly captured state";
  EXPECT_EQ(list[1].displayName, "Matrix Reverb");
  EXPECT_EQ(list[2].displayName, distId);
  EXPECT_FALSE(list[2].stateBase64);
  EXPECT_EQ(list.back().identifier, distId);
  ASSERT_TRUE(chain->unit(0));
  EXPECT_TRUE(chain->unit(0)->isBypassed()) << "the rebuilt unit follows the stored flag";
  EXPECT_EQ(storedIds().size(), 9u);
}

TEST_F(FXChainUnits, SetSlotsRefusesRegisteredEffectsTheCatalogLeavesOut) {
  open({});
  chain->catalogIdentifiers = nullptr;  // the real catalog
  auto idOf = [](const std::string& name) {
    for (const auto& c : PluginHost::components())
      if (c.name == name) return c.code.identifier();
    return std::string();
  };
  std::string mono = idOf("Test Mono Gain"), stereo = idOf("Test Latency");
  ASSERT_FALSE(mono.empty());
  ASSERT_FALSE(stereo.empty());
  chain->setSlots({mono, stereo});
  EXPECT_EQ(storedIds(), std::vector<std::string>{stereo});
  EXPECT_TRUE(logged("TAMBRELIX: FXChain - ignoring a plug-in that is not in the catalog: " + mono));
}

TEST_F(FXChainUnits, BypassFollowsTheSlotOnRebuildAndEdit) {
  FXChainSettings settings;
  settings.slots = {slot(delayId, true), slot(distId, false)};
  open(settings);
  chain->loadPersistedChain();
  ASSERT_TRUE(chain->unit(0) && chain->unit(1));
  EXPECT_TRUE(chain->unit(0)->isBypassed()) << "a slot shown as bypassed is not heard after launch";
  EXPECT_FALSE(chain->unit(1)->isBypassed());
  chain->setBypass(0, false);
  chain->setBypass(5, true);
  EXPECT_FALSE(chain->unit(0)->isBypassed());
  EXPECT_EQ(readJson(path())["slots"][0]["bypassed"], false);
  EXPECT_EQ(readJson(path())["slots"].size(), 2u);
}

TEST_F(FXChainUnits, CaptureKeepsTheSavedStateWhenTheUnitGivesNone) {
  FXChainSettings settings;
  const std::string saved = *FXStateCoding::encode(dictionaryWith(1));
  settings.slots = {slot(fakeId, false, saved)};
  open(settings);
  chain->loadPersistedChain();
  ASSERT_TRUE(fake);
  fake->state = std::nullopt;
  chain->captureState(0);
  EXPECT_EQ(chain->slots()[0].stateBase64, saved) << "the user's settings survive an empty capture";
  EXPECT_EQ(chain->currentSlotsSnapshot()[0].stateBase64, saved);
  EXPECT_EQ(chain->exportSlots()[0].stateBase64, saved);
  fake->state = dictionaryWith(2);
  chain->captureState(0);
  EXPECT_EQ(chain->slots()[0].stateBase64, FXStateCoding::encode(fake->state));
  EXPECT_EQ(readJson(path())["slots"][0]["stateBase64"], *FXStateCoding::encode(fake->state));
}

TEST_F(FXChainUnits, TrackScopeAndTheWayBackToTheGlobalChain) {
  FXChainSettings settings;
  settings.slots = {slot(delayId)};
  open(settings);
  chain->loadPersistedChain();
  std::vector<std::vector<FXSlotSetting>> told;
  chain->onTrackChainChanged = [&](const std::vector<FXSlotSetting>& list) { told.push_back(list); };

  chain->adoptCurrentAsTrackChain();
  EXPECT_EQ(chain->chainStateForJS()["scope"], "track");
  chain->setSlots({distId});
  MainQueue::runUntil([&] { return !told.empty(); }, 5);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0][0].identifier, distId);
  EXPECT_EQ(storedIds(), std::vector<std::string>{delayId}) << "the global slots stay in the file";
  EXPECT_EQ(chain->unit(0)->code().identifier(), distId);

  chain->useGlobalChain();
  EXPECT_EQ(chain->chainStateForJS()["scope"], "global");
  ASSERT_EQ(chain->slots().size(), 1u);
  EXPECT_EQ(chain->unit(0)->code().identifier(), delayId) << "the global chain is heard again";

  chain->applyTrackChain(std::vector<FXSlotSetting>{});
  EXPECT_EQ(chain->chainStateForJS()["scope"], "track");
  EXPECT_TRUE(chain->chainStateForJS()["slots"].empty());
  EXPECT_TRUE(chain->units.empty());

  chain->applyTrackChain(std::vector<FXSlotSetting>{slot(delayId)});
  int before = loads;
  auto unit = chain->unit(0);
  chain->applyTrackChain(std::vector<FXSlotSetting>{slot(delayId, true)});
  EXPECT_EQ(loads, before) << "the same plug-ins are re-used";
  EXPECT_EQ(chain->unit(0), unit);
  EXPECT_TRUE(unit->isBypassed());
  MainQueue::runFor(0.05);
}

TEST_F(FXChainUnits, Presets) {
  open({});
  chain->setSlots({delayId});
  chain->savePreset("A");
  chain->savePreset("B");
  chain->setSlots({distId});
  chain->savePreset("A");
  auto presets = readJson(path())["presets"];
  ASSERT_EQ(presets.size(), 2u);
  EXPECT_EQ(presets[0]["name"], "A") << "replaced in place";
  EXPECT_EQ(presets[0]["slots"][0]["identifier"], distId);
  chain->applyPreset("missing");
  EXPECT_EQ(storedIds(), std::vector<std::string>{distId});
  chain->applyPreset("B");
  EXPECT_EQ(storedIds(), std::vector<std::string>{delayId});
  EXPECT_EQ(chain->unit(0)->code().identifier(), delayId);
  chain->savePreset("B");
  chain->deletePreset("A");
  chain->deletePreset("nothing");
  EXPECT_EQ(chain->chainStateForJS()["presets"], nlohmann::ordered_json::array({"B"}));
}

TEST_F(FXChainUnits, AutomationSetsOnlyMovedParametersOfTheRightPlugin) {
  open({});
  chain->setSlots({delayId});
  auto delay = chain->unit(0);
  ASSERT_TRUE(delay);
  ASSERT_TRUE(delay->setParameterValue(1, 1.0f));
  int sets = 0;
  delay->addParameterObserver([&](uint64_t, float) { ++sets; });
  struct Case {
    const char* name;
    FXParamCurve curve;
    double at;
    int sets;
    float time;
  } cases[] = {
      {"another plug-in's curve", {0, distId, 1, "t", {0, 0, 1, 0}}, 0.5, 0, 1.0f},
      {"one point", {0, delayId, 1, "t", {0, 0}}, 0.5, 0, 1.0f},
      {"no such parameter", {0, delayId, 99, "t", {0, 0, 1, 0}}, 0.5, 0, 1.0f},
      {"a move of 0.000005", {0, delayId, 1, "t", {0, 0.5000025, 1, 0.5000025}}, 0.5, 0, 1.0f},
      {"a real move", {0, delayId, 1, "t", {0, 0, 1, 1}}, 0.25, 1, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sets = 0;
    chain->setParamCurves({c.curve});
    chain->applyParamAutomation(c.at);
    EXPECT_EQ(sets, c.sets);
    EXPECT_FLOAT_EQ(*delay->parameterValue(1), c.time);
  }
}

// The live chain and the offline render move a parameter to the same value for the same curve
// and moment, so what is heard and what is exported agree.
TEST_F(FXChainUnits, LiveAndRenderedAutomationGiveTheSameValue) {
  open({});
  chain->setSlots({delayId});
  auto live = chain->unit(0);
  ASSERT_TRUE(live);
  std::string error;
  std::shared_ptr<PluginInstance> rendered = PluginHost::create(live->code(), &error);
  ASSERT_TRUE(rendered) << error;
  const std::string source = folder.file("s.wav");
  AudioFixtures::write(source, AudioFixtures::testSignal(1, 48000), 48000);
  // Feedback (address 2) spans -99.9 ... 99.9, so the range's start matters as well as its width.
  struct Case {
    const char* name;
    std::vector<double> points;
    double at;
    float feedback;
  } cases[] = {
      {"between points", {0, 0, 1, 1}, 0.25, -49.95f},
      {"before the first point", {0.5, 0.75, 0.9, 1}, 0.1, 49.95f},
      {"after the last point", {0, 1, 0.5, 0}, 0.8, -99.9f},
      {"points out of order", {0.6, 1, 0.2, 0.5}, 0.4, 49.95f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FXParamCurve curve{0, delayId, 2, "Feedback", c.points};
    chain->setParamCurves({curve});
    chain->applyParamAutomation(c.at);
    // One block of render starting at the moment: the curve is applied at that time only.
    auto render = FXOfflineRenderer::renderWet({.source = source,
                                                .startSeconds = c.at,
                                                .endSeconds = c.at + 0.01,
                                                .slots = {{delayId, std::nullopt, false, rendered}},
                                                .paramCurves = {curve}});
    std::remove(render.url.c_str());
    EXPECT_FLOAT_EQ(*live->parameterValue(2), c.feedback);
    EXPECT_FLOAT_EQ(*rendered->parameterValue(2), c.feedback);
  }
}

TEST_F(FXChainUnits, UnitsSitInTheWetPathAndTailsReset) {
  // A fully wet delay of 0.1 s: the wet path is silent for 4800 frames, the dry path is not.
  std::string error;
  auto code = ComponentCode{0x61756678, 0x64656c79, 0x6170706c};
  auto configured = PluginHost::create(code, &error);
  ASSERT_TRUE(configured) << error;
  configured->setParameterValue(0, 100);
  configured->setParameterValue(1, 0.1f);
  FXChainSettings settings;
  settings.slots = {slot(delayId, false, FXStateCoding::encode(configured->fullState())), slot(fakeId)};
  open(settings);
  auto graph = EngineFixtures::offlineGraph(48000, 2, 512);
  int willChange = 0, restarts = 0;
  chain->setEngine(graph.get(), [&] { ++restarts; });
  chain->onGraphWillChange = [&] { ++willChange; };
  auto player = std::make_shared<PlayerNode>();
  graph->attach(player);
  chain->connectSourceNode(player, *graph, AudioFormat::standard(48000, 2));
  chain->isEngaged = true;
  chain->currentWet = 0.7;
  chain->loadPersistedChain();
  EXPECT_EQ(chain->currentWet, 0.0) << "installing units starts dry";
  EXPECT_EQ(chain->wetMixer->outputVolume(), 0.0f);
  EXPECT_EQ(chain->dryMixer->outputVolume(), 1.0f);
  EXPECT_EQ(willChange, 1);
  EXPECT_EQ(restarts, 1);
  ASSERT_TRUE(graph->start(&error)) << error;
  for (double wet : {0.0, 1.0}) {
    SCOPED_TRACE(wet);
    chain->currentWet = wet;
    chain->tickWet(wet);
    player->scheduleBuffer(EngineFixtures::constant(48000, 2, 4096, 0.25f));
    player->play();
    auto out = EngineFixtures::render(*graph, 2048);
    ASSERT_FALSE(out.empty());
    EXPECT_NEAR(out[0][1024], wet == 0 ? 0.25f : 0.0f, 1e-5);
    player->stop();
  }
  graph->pause();
  willChange = restarts = 0;
  ASSERT_TRUE(fake);
  chain->resetTails();
  EXPECT_EQ(fake->resets, 1);
  EXPECT_EQ(willChange, 0) << "a stopped engine is not touched";
  EXPECT_EQ(restarts, 0);
  EXPECT_FALSE(graph->isRunning());
}
