#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "fx/FXStateCoding.h"
#include "fx/SeamFXChain.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/queues/Log.h"
#include "support/PassThroughUnit.h"
#include "support/TempFolder.h"

namespace {

const std::string idA = "61756678.61616161.74657374";
const std::string idB = "61756678.62626262.74657374";
const std::string missing = "61756678.6d697373.74657374";

// A unit with one adjustable parameter (0), one adjustable meter (1) and its gain as state.
class SeamFakeUnit : public PassThroughUnit {
 public:
  explicit SeamFakeUnit(ComponentCode code) : code_(code) {}
  ComponentCode code() const override { return code_; }
  std::vector<PluginParameter> parameters() const override {
    PluginParameter gain{0, "Gain", 0, 1, 0.5f, "", PluginParameter::flagReadable | PluginParameter::flagWritable};
    PluginParameter meter{1, "Level", 0, 1, 0, "", PluginParameter::flagWritable | PluginParameter::flagMeterReadOnly};
    return {gain, meter};
  }
  std::optional<float> parameterValue(uint64_t address) const override { return values_[address & 1]; }
  std::optional<PlistValue> fullState() override {
    auto d = PlistValue::makeDictionary();
    d.set("code", PlistValue::makeString(code_.identifier()));
    d.set("gain", PlistValue::makeReal(double(values_[0])));
    return d;
  }
  bool setFullState(const PlistValue& state) override {
    if (auto gain = state.find("gain")) values_[0] = float(gain->real);
    return true;
  }

 protected:
  bool applyParameter(uint64_t address, float value) override {
    values_[address & 1] = value;
    return true;
  }

 private:
  ComponentCode code_;
  float values_[2] = {0.5f, 0};
};

struct FakeHandle : MainQueue::Cancellable {
  bool cancelled = false;
  void cancel() override { cancelled = true; }
  bool isCancelled() const override { return cancelled; }
};

FXSlotSetting seamSlot(const std::string& id, bool bypassed = false, std::optional<std::string> state = std::nullopt) {
  return {id, "name of " + id.substr(9, 8), std::move(state), bypassed};
}

std::string stateWithGain(const std::string& id, double gain) {
  auto d = PlistValue::makeDictionary();
  d.set("code", PlistValue::makeString(id));
  d.set("gain", PlistValue::makeReal(gain));
  return *FXStateCoding::encode(d);
}

std::optional<double> gainIn(const std::optional<std::string>& state, const std::string& id) {
  auto d = FXStateCoding::decode(state);
  if (!d) return std::nullopt;
  EXPECT_EQ(d->find("code")->text, id) << "a slot holds the state of another plug-in";
  return d->find("gain")->real;
}

class SeamFXChainTest : public ::testing::Test {
 protected:
  void open(const FXChainSettings& settings = {}) {
    std::ofstream(path()) << settings.toJson().dump(2);
    SeamFXChain::Services services;
    services.instantiator = [this](const ComponentCode& code, PluginHost::Completion done) {
      ++loads;
      if (code.identifier() == missing) return done(nullptr, std::nullopt);
      done(std::make_unique<SeamFakeUnit>(code), std::nullopt);
    };
    services.remapEditors = [this](const SeamFXChain::Mapping& mapping) { remaps.push_back(mapping); };
    services.after = [this](double seconds, MainQueue::Work work) {
      EXPECT_EQ(seconds, 0.5);
      auto handle = std::make_shared<FakeHandle>();
      scheduled.push_back({handle, std::move(work)});
      return handle;
    };
    services.displayName = [](const std::string& id) -> std::optional<std::string> {
      if (id == idA) return "Alpha";
      return std::nullopt;
    };
    chain = std::make_unique<SeamFXChain>(path(), services);
    chain->onParametersChanged = [this] { ++changes; };
  }
  std::string path() const { return folder.file("seam-fx-chain.json"); }
  std::vector<FXSlotSetting> stored() const { return chain->store().settings().slots; }
  // Fires every debounce that was not cancelled, as the clock passing 0.5 s would.
  void passTime() {
    MainQueue::runFor(0.02);
    auto due = std::move(scheduled);
    scheduled.clear();
    for (auto& [handle, work] : due)
      if (!handle->cancelled) work();
  }
  template <class F>
  auto offMain(F&& f) {
    decltype(f()) result;
    std::thread([&] { result = f(); }).join();
    return result;
  }

  TempFolder folder;
  std::unique_ptr<SeamFXChain> chain;
  int loads = 0;
  int changes = 0;
  std::vector<SeamFXChain::Mapping> remaps;
  std::vector<std::pair<std::shared_ptr<FakeHandle>, MainQueue::Work>> scheduled;
};

}  // namespace

TEST_F(SeamFXChainTest, SetSlotsKeepsTenAndNamesNewSlots) {
  open();
  std::vector<std::string> ids = {idA, idB};
  for (int i = 0; i < 10; ++i) ids.push_back(missing);
  chain->setSlots(ids);
  auto slots = stored();
  ASSERT_EQ(slots.size(), 10u);
  EXPECT_EQ(slots[0].displayName, "Alpha") << "the catalog's name";
  EXPECT_EQ(slots[1].displayName, idB) << "unknown to the catalog: the identifier";
  EXPECT_FALSE(slots[1].stateBase64);
  EXPECT_FALSE(slots[1].bypassed);
  EXPECT_EQ(loads, 10);
}

TEST_F(SeamFXChainTest, UnchangedOrReorderedListReusesUnits) {
  open();
  chain->setSlots({idA, idB});
  chain->setBypass(1, true);
  chain->unit(0)->setParameterValue(0, 0.25f);
  auto a = chain->unit(0), b = chain->unit(1);
  loads = 0;
  remaps.clear();
  chain->setSlots({idA, idB});
  EXPECT_EQ(loads, 0);
  EXPECT_TRUE(stored()[1].bypassed);
  EXPECT_EQ(gainIn(stored()[0].stateBase64, idA), 0.25) << "edits made in the editor are kept";
  ASSERT_EQ(remaps.size(), 1u);
  EXPECT_EQ(remaps[0], (SeamFXChain::Mapping{{0, 0}, {1, 1}}));

  chain->setSlots({idB, idA});
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(chain->unit(0), b);
  EXPECT_EQ(chain->unit(1), a);
  EXPECT_EQ(remaps.back(), (SeamFXChain::Mapping{{0, 1}, {1, 0}})) << "editors follow their units";

  chain->applyPreset("none");
  EXPECT_EQ(chain->unit(0), b) << "an unknown preset changes nothing";
}

// A plug-in that does not load leaves its slot without a unit; the others keep their own
// units, and no slot is ever given another plug-in's state.
TEST_F(SeamFXChainTest, FailedLoadKeepsUnitsWithTheirSlots) {
  FXChainSettings settings;
  open(settings);
  chain->applySlots(
      {seamSlot(idA, false, stateWithGain(idA, 0.1)), seamSlot(missing, false, stateWithGain(missing, 0.2)),
       seamSlot(idB, false, stateWithGain(idB, 0.3))},
      1);
  EXPECT_TRUE(chain->unit(0));
  EXPECT_FALSE(chain->unit(1));
  ASSERT_TRUE(chain->unit(2));
  EXPECT_EQ(chain->unit(2)->code().identifier(), idB);
  auto state = chain->chainStateForJS();
  EXPECT_EQ(state["slots"][1]["loaded"], false);
  EXPECT_EQ(state["slots"][2]["loaded"], true);

  chain->unit(2)->setParameterValue(0, 0.9f);
  chain->captureState(1);
  chain->captureState(2);
  auto slots = chain->currentSlotsSnapshot();
  EXPECT_NEAR(*gainIn(slots[0].stateBase64, idA), 0.1, 1e-6);
  EXPECT_NEAR(*gainIn(slots[1].stateBase64, missing), 0.2, 1e-6) << "no unit: the stored state stays";
  EXPECT_NEAR(*gainIn(slots[2].stateBase64, idB), 0.9, 1e-6);
  EXPECT_NEAR(*gainIn(stored()[2].stateBase64, idB), 0.9, 1e-6);

  // Renders fall back to stored states for every slot.
  auto render = offMain([&] { return chain->withRenderSlots([](const auto& s) { return s; }); });
  ASSERT_EQ(render.size(), 3u);
  for (const auto& s : render) {
    EXPECT_FALSE(s.liveUnit);
    EXPECT_TRUE(s.stateBase64);
  }
}

TEST_F(SeamFXChainTest, ApplySlotsInPlaceOrRebuilt) {
  open();
  chain->applySlots({seamSlot(idA), seamSlot(idB)}, 0.5f);
  auto a = chain->unit(0);
  loads = 0;
  chain->applySlots({seamSlot(idA, true, stateWithGain(idA, 0.75)), seamSlot(idB)}, 0.5f);
  EXPECT_EQ(loads, 0) << "the same plug-ins take states and flags in place";
  EXPECT_EQ(chain->unit(0), a);
  EXPECT_TRUE(a->isBypassed());
  EXPECT_EQ(a->parameterValue(0), 0.75f);

  chain->applySlots({seamSlot(idB)}, 0.5f);
  EXPECT_EQ(loads, 1) << "another list is loaded afresh";
  EXPECT_EQ(remaps.back(), SeamFXChain::Mapping{}) << "every seam editor closes";
}

TEST_F(SeamFXChainTest, MixIsClamped) {
  open();
  EXPECT_EQ(chain->mix(), 1.0f) << "a file without a mix";
  EXPECT_EQ(chain->chainStateForJS()["mix"], 1.0);
  struct Case {
    float given, stored;
  };
  for (auto [given, expected] : std::vector<Case>{{-0.5f, 0}, {2, 1}, {NAN, 1}, {0.25f, 0.25f}}) {
    SCOPED_TRACE(given);
    chain->setMix(given);
    EXPECT_EQ(chain->mix(), expected);
  }
}

TEST_F(SeamFXChainTest, IsActiveIgnoresLoadedUnits) {
  struct Case {
    std::vector<FXSlotSetting> slots;
    bool active;
  };
  for (const auto& c : std::vector<Case>{{{}, false},
                                         {{seamSlot(idA, true), seamSlot(idB, true)}, false},
                                         {{seamSlot(idA, true), seamSlot(missing)}, true}}) {
    FXChainSettings settings;
    settings.slots = c.slots;
    open(settings);
    EXPECT_EQ(chain->isActive(), c.active);
  }
}

TEST_F(SeamFXChainTest, PresetsAndRelaunch) {
  FXChainSettings settings;
  settings.slots = {seamSlot(idA)};
  settings.presets = {{"one", {seamSlot(idB)}}, {"two", {}}, {"one", {}}};
  settings.mix = 0.3f;
  open(settings);
  chain->savePreset("two");
  chain->deletePreset("one");
  EXPECT_EQ(chain->presetNames(), std::vector<std::string>{"two"});
  EXPECT_EQ(chain->store().settings().presets[0].slots, std::vector<FXSlotSetting>{seamSlot(idA)});

  chain->loadPersistedChain();
  EXPECT_EQ(loads, 0);
  open(chain->store().settings());
  auto state = chain->chainStateForJS();
  EXPECT_TRUE(state["slots"].empty());
  EXPECT_EQ(state["presets"], nlohmann::ordered_json({"two"}));
  EXPECT_FLOAT_EQ(state["mix"].get<float>(), 0.3f);

  chain->applyPreset("two");
  EXPECT_EQ(stored(), std::vector<FXSlotSetting>{seamSlot(idA)});
  EXPECT_TRUE(chain->unit(0));
}

TEST_F(SeamFXChainTest, RenderSlotsOffTheMainThread) {
  open();
  chain->setSlots({idA, idB});
  chain->setBypass(1, true);
  EXPECT_THROW(chain->withRenderSlots([](const auto&) { return 0; }), std::logic_error)
      << "a render on the main thread could wait for the main thread";

  auto slots = offMain([&] { return chain->withRenderSlots([](const auto& s) { return s; }); });
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[0].liveUnit, chain->unit(0));
  EXPECT_FALSE(slots[0].stateBase64);
  EXPECT_TRUE(slots[1].bypassed);

  // A failing body releases the render lock: the next render gets it.
  bool threw = offMain([&] {
    try {
      chain->withRenderSlots([](const auto&) -> int { throw std::runtime_error("render failed"); });
    } catch (const std::runtime_error&) {
      return true;
    }
    return false;
  });
  EXPECT_TRUE(threw);
  EXPECT_EQ(offMain([&] { return chain->withRenderSlots([](const auto& s) { return s.size(); }); }), 2u);

  // The main thread's way round.
  bool ran = false, done = false;
  chain->withRenderSlotsAsync([&](const auto& s) { ran = s.size() == 2; }, [&] { done = true; });
  EXPECT_TRUE(MainQueue::runUntil([&] { return done; }, 5));
  EXPECT_TRUE(ran);
}

TEST_F(SeamFXChainTest, ParameterChangesAreDebounced) {
  open();
  chain->setSlots({idA});
  auto unit = chain->unit(0);
  // A burst fires once, and captures the states first.
  for (float v : {0.1f, 0.2f, 0.3f}) unit->setParameterValue(0, v);
  passTime();
  EXPECT_EQ(changes, 1);
  EXPECT_NEAR(*gainIn(stored()[0].stateBase64, idA), 0.3, 1e-6);

  // Moved and returned to the value of the last render: nothing to render again.
  offMain([&] { return chain->withRenderSlots([](const auto&) { return 0; }); });
  unit->setParameterValue(0, 0.8f);
  unit->setParameterValue(0, 0.3f);
  passTime();
  EXPECT_EQ(changes, 1);

  // A meter never schedules a refresh.
  unit->setParameterValue(1, 0.7f);
  MainQueue::runFor(0.02);
  EXPECT_TRUE(scheduled.empty());
  unit->setParameterValue(0, 0.4f);
  passTime();
  EXPECT_EQ(changes, 2);
}

// The seamless renderers' stage: the loop as it is while the chain is inactive or the fade is
// zero, the seam render while active, and the dry loop (logged) when the render fails.
TEST_F(SeamFXChainTest, RenderSeamOfAFinishedLoop) {
  open();
  std::string loop = folder.file("loop.wav");
  {
    AudioWriterSettings settings{AudioFileType::wav, 8000, 1, SampleEncoding::float32, std::nullopt};
    auto writer = AudioFileWriter::create(loop, settings);
    std::vector<float> samples(4000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(std::sin(0.01 * double(i)));
    const float* channels[] = {samples.data()};
    writer->write(const_cast<float* const*>(channels), 4000);
    writer->close();
  }
  std::vector<std::string> log;
  Log::setCapture([&](const std::string& line) { log.push_back(line); });
  auto seam = [&](double fade) { return offMain([&] { return chain->renderSeam(loop, fade); }); };

  EXPECT_EQ(seam(0.05), loop) << "no slots";
  chain->setSlots({idA});
  chain->setBypass(0, true);
  EXPECT_EQ(seam(0.05), loop) << "all bypassed";
  chain->setBypass(0, false);
  EXPECT_EQ(seam(0), loop) << "no fade";
  std::string rendered = seam(0.05);
  EXPECT_NE(rendered, loop);
  EXPECT_EQ(AudioFileReader::open(rendered)->length(), 4000);

  EXPECT_EQ(chain->renderSeam(loop, 0.05), loop) << "on the main thread";
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("TAMBRELIX: SeamFX render failed, using dry seam: ", 0), 0u);
  Log::setCapture(nullptr);
}
