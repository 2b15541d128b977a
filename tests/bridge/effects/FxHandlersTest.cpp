#include "bridge/LibraryFixture.h"

#include "fx/FXChain.h"
#include "fx/FXPluginCatalog.h"
#include "fx/SeamFXChain.h"
#include "platform/plugins/PluginHost.h"
#include "support/PassThroughUnit.h"

namespace {

using json = nlohmann::json;

const std::string fakeId = "61756678.66616b65.74657374";
const std::string otherId = "61756678.6f746872.74657374";

class FakeUnit : public PassThroughUnit {
 public:
  ComponentCode code() const override { return {0x61756678, 0x66616b65, 0x74657374}; }
  std::optional<PlistValue> fullState() override { return std::nullopt; }
  bool setFullState(const PlistValue&) override { return true; }
};

class FxMessages : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    chain = std::make_unique<FXChain>(folder.file("fx-chain.json"));
    chain->catalogIdentifiers = [] { return std::set<std::string>{fakeId, otherId}; };
    chain->instantiator = [](const ComponentCode& code, PluginHost::Completion done) {
      if (code.identifier() == fakeId)
        done(std::make_unique<FakeUnit>(), std::nullopt);
      else
        done(nullptr, std::string("not installed"));
    };
    serviceSet.use(*chain);
    SeamFXChain::Services seamServices;
    seamServices.instantiator = chain->instantiator;
    seamServices.remapEditors = [](const SeamFXChain::Mapping&) {};
    seamServices.displayName = [](const std::string& id) {
      return std::optional<std::string>("Name " + id.substr(9, 4));
    };
    seam = std::make_unique<SeamFXChain>(folder.file("seam-fx-chain.json"), seamServices);
    serviceSet.use(*seam);
    serviceSet.calls.scanFxCatalog = [this]() -> FXCatalogProbe::Result { return scanResult; };
    services.presentFxEditor = [this](int slot, std::shared_ptr<PluginInstance>, const std::string& title) {
      editors.emplace_back(slot, title);
    };
    makeBridge();
  }
  void TearDown() override {
    LibraryFixture::TearDown();
    chain.reset();
    seam.reset();
  }

  std::vector<std::string> slotIds(const json& state) {
    std::vector<std::string> out;
    for (const auto& s : state["slots"]) out.push_back(s["identifier"]);
    return out;
  }

  std::unique_ptr<FXChain> chain;
  std::unique_ptr<SeamFXChain> seam;
  FXCatalogProbe::Result scanResult;
  std::vector<std::pair<int, std::string>> editors;
};

TEST_F(FxMessages, ChainEditsReplyTheNewState) {
  auto state = call("setFxChain", json::array({json::array({42, fakeId, "not.an.id", otherId})}))->result.value();
  EXPECT_EQ(slotIds(state), (std::vector<std::string>{fakeId, otherId}));
  EXPECT_EQ(state["slots"][0]["loaded"], true);
  EXPECT_EQ(state["slots"][1]["loaded"], false);

  state = call("setFxSlotBypass", json::array({0, true}))->result.value();
  EXPECT_EQ(state["slots"][0]["bypassed"], true);
  EXPECT_EQ(call("setFxSlotBypass", json::array({0}))->result, state);

  EXPECT_EQ(call("openFxEditor", json::array({1}))->error, "Plugin not loaded");
  EXPECT_EQ(call("openFxEditor", json::array({"x"}))->error, "Plugin not loaded");
  EXPECT_EQ(call("openFxEditor", json::array({0}))->result, json(nullptr));
  ASSERT_EQ(editors.size(), 1u);
  EXPECT_EQ(editors[0].first, 0);

  EXPECT_EQ(slotIds(call("getFxChain")->result.value()), (std::vector<std::string>{fakeId, otherId}));
  EXPECT_TRUE(call("getFxParams")->result->is_array());
  EXPECT_EQ(call("setFxParamCurves", json::array({"not curves"}))->result, json(nullptr));
  EXPECT_EQ(call("setFxChain", json::array({"not a list"}))->result->at("slots"), json::array());
}

TEST_F(FxMessages, PresetsAreTrimmedAndCutTo40Characters) {
  call("setFxChain", json::array({json::array({fakeId})}));
  struct Case {
    json name;
    std::vector<std::string> presets;
  } cases[] = {
      {"   ", {}},
      {7, {}},
      {"  Warm \n", {"Warm"}},
      {std::string(60, 'p'), {std::string(40, 'p'), "Warm"}},
  };
  for (const auto& c : cases) {
    auto state = call("fxPresetSave", json::array({c.name}))->result.value();
    std::vector<std::string> names;
    for (const auto& p : state["presets"]) names.push_back(p.is_string() ? p.get<std::string>() : p.value("name", ""));
    std::sort(names.begin(), names.end());
    auto expected = c.presets;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << c.name;
  }
  EXPECT_EQ(call("fxPresetApply")->result, json(nullptr));
  EXPECT_EQ(slotIds(call("fxPresetApply", json::array({"Warm"}))->result.value()), std::vector<std::string>{fakeId});
}

TEST_F(FxMessages, TrackAndGlobalScopeOfASound) {
  std::string sound = libraryFolder + "/a.wav";
  call("setFxChain", json::array({json::array({fakeId})}));
  EXPECT_EQ(call("fxUseTrackChain", json::array({"/etc/hostname"}))->result->at("scope"), "global");
  EXPECT_FALSE(bridge->compositionStore().composition("/etc/hostname"));
  auto state = call("fxUseTrackChain", json::array({sound}))->result.value();
  EXPECT_EQ(state["scope"], "track");
  auto stored = bridge->compositionStore().composition(sound);
  ASSERT_TRUE(stored && stored->fxChain);
  EXPECT_EQ(stored->fxChain->size(), 1u);

  state = call("fxUseGlobalChain", json::array({sound}))->result.value();
  EXPECT_EQ(state["scope"], "track");
  EXPECT_EQ(state["slots"], json::array());
  EXPECT_FALSE(bridge->compositionStore().composition(sound)->fxChain);
  EXPECT_EQ(call("fxUseGlobalChain")->result->at("scope"), "track");
}

TEST_F(FxMessages, PluginScanOutcomes) {
  FXPluginCatalog::Plugin plugin{fakeId, "Fake", "Test", "1.0", false, true, true, true};
  auto before = FXPluginCatalog::lastKnownGood();
  scanResult = FXCatalogProbe::TimedOut{};
  auto answer = call("getFxPlugins");
  EXPECT_EQ(answer->error, "Plugin scan timed out - one of your installed Audio Units may be unresponsive");
  EXPECT_EQ(answer->result, json(nullptr));
  scanResult = FXCatalogProbe::Failed{"child crashed"};
  EXPECT_EQ(call("getFxPlugins")->error, "Plugin scan failed: child crashed");
  EXPECT_EQ(FXPluginCatalog::lastKnownGood(), before);

  scanResult = std::vector<FXPluginCatalog::Plugin>{plugin};
  auto list = call("getFxPlugins")->result.value();
  ASSERT_EQ(list["plugins"].size(), 1u);
  EXPECT_EQ(list["plugins"][0]["identifier"], fakeId);
  EXPECT_EQ(list["plugins"][0]["verified"], false);
  EXPECT_EQ(list["plugins"][0].size(), 9u);
  EXPECT_EQ(FXPluginCatalog::lastKnownGood(), std::vector<FXPluginCatalog::Plugin>{plugin});
}

TEST_F(FxMessages, SeamChainEditsReplyTheSeamState) {
  auto state = call("setSeamFxChain", json::array({json::array({42, fakeId, otherId, fakeId})}))->result.value();
  EXPECT_EQ(slotIds(state), (std::vector<std::string>{fakeId, otherId, fakeId}));
  EXPECT_EQ(state["mix"], 1.0);
  EXPECT_EQ(state["slots"][1]["loaded"], false);
  EXPECT_EQ(state["slots"][2]["loaded"], true);
  EXPECT_EQ(slotIds(call("getSeamFxChain")->result.value()), slotIds(state));

  struct Edit {
    const char* message;
    json arguments;
    const char* key;  // in slot 2, or "mix"
    json expected;
  } edits[] = {
      {"setSeamFxSlotBypass", json::array({2, true}), "bypassed", true},
      {"setSeamFxSlotBypass", json::array({2}), "bypassed", true},
      {"setSeamFxSlotBypass", json::array({"2", false}), "bypassed", true},
      {"setSeamFxSlotBypass", json::array({9, false}), "bypassed", true},
      {"setSeamFxMix", json::array({0.25}), "mix", 0.25},
      {"setSeamFxMix", json::array({"loud"}), "mix", 0.25},
      {"setSeamFxMix", json::array({7}), "mix", 1.0},
      {"setSeamFxMix", json::array({-3}), "mix", 0.0},
  };
  for (const auto& e : edits) {
    auto reply = call(e.message, e.arguments)->result.value();
    const json& value = std::string(e.key) == "mix" ? reply["mix"] : reply["slots"][2][e.key];
    EXPECT_EQ(value, e.expected) << e.message << " " << e.arguments;
  }
  // The live chain is a different chain.
  EXPECT_EQ(call("getFxChain")->result->at("slots"), json::array());
}

TEST_F(FxMessages, SeamEditorsHaveTheirOwnNumbersAndTitles) {
  call("setSeamFxChain", json::array({json::array({fakeId, otherId, fakeId})}));
  struct Case {
    json arguments;
    std::optional<std::pair<int, std::string>> editor;  // none: "Plugin not loaded"
  } cases[] = {
      {json::array({2}), std::pair<int, std::string>{1002, "Seam FX: Name 6661"}},
      {json::array({1}), std::nullopt},
      {json::array({7}), std::nullopt},
      {json::array({-1}), std::nullopt},
      {json::array({"x"}), std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    editors.clear();
    auto answer = call("openSeamFxEditor", c.arguments);
    EXPECT_EQ(answer->result, json(nullptr)) << c.arguments;
    if (c.editor) {
      EXPECT_EQ(answer->error, std::nullopt) << c.arguments;
      EXPECT_EQ(editors, (std::vector<std::pair<int, std::string>>{*c.editor})) << c.arguments;
    } else {
      EXPECT_EQ(answer->error, "Plugin not loaded") << c.arguments;
      EXPECT_TRUE(editors.empty()) << c.arguments;
    }
  }
}

TEST_F(FxMessages, SeamPresetsSaveApplyAndDelete) {
  call("setSeamFxChain", json::array({json::array({fakeId})}));
  struct Case {
    const char* message;
    json arguments;
    std::vector<std::string> presets;
    std::vector<std::string> slots;
  } cases[] = {
      {"seamFxPresetSave", json::array({"   "}), {}, {fakeId}},
      {"seamFxPresetSave", json::array({" Wide\n"}), {"Wide"}, {fakeId}},
      {"seamFxPresetSave", json::array({std::string(60, 'q')}), {"Wide", std::string(40, 'q')}, {fakeId}},
      {"setSeamFxChain", json::array({json::array({otherId})}), {"Wide", std::string(40, 'q')}, {otherId}},
      {"seamFxPresetApply", json::array({"Unknown"}), {"Wide", std::string(40, 'q')}, {otherId}},
      {"seamFxPresetApply", json::array({"Wide"}), {"Wide", std::string(40, 'q')}, {fakeId}},
      {"seamFxPresetDelete", json::array({5}), {"Wide", std::string(40, 'q')}, {fakeId}},
      {"seamFxPresetDelete", json::array({"Wide"}), {std::string(40, 'q')}, {fakeId}},
  };
  for (const auto& c : cases) {
    auto state = call(c.message, c.arguments)->result.value();
    std::vector<std::string> names = state["presets"];
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.presets) << c.message << " " << c.arguments;
    EXPECT_EQ(slotIds(state), c.slots) << c.message << " " << c.arguments;
  }
  EXPECT_EQ(call("seamFxPresetApply")->result, json(nullptr));
  EXPECT_EQ(call("seamFxPresetApply", json::array({3}))->result, json(nullptr));
}

}  // namespace
