#include "app/EffectLaunch.h"

#include "fx/FXChain.h"
#include "fx/FXChainSettings.h"
#include "platform/os/Log.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

const std::string delayId = "61756678.64656c79.6170706c";
const std::string crashedId = "61756678.64697374.6170706c";

}  // namespace

TEST(EffectLaunch, ClosedEditorIsCapturedIntoItsChain) {
  struct Case {
    int editorSlot;
    const char* expected;
  } cases[] = {{0, "live 0"}, {999, "live 999"}, {1000, "seam 0, render"}, {1003, "seam 3, render"}};
  for (const auto& c : cases) {
    std::string calls;
    auto note = [&](const std::string& call) { calls += (calls.empty() ? "" : ", ") + call; };
    auto closed = EffectLaunch::editorClosedHandler([&](int slot) { note("live " + std::to_string(slot)); },
                                                    [&](int slot) { note("seam " + std::to_string(slot)); },
                                                    [&] { note("render"); });
    closed(c.editorSlot);
    EXPECT_EQ(calls, c.expected) << c.editorSlot;
  }
}

TEST(EffectLaunch, ShortcutGoesToThePageHook) {
  EXPECT_EQ(EffectLaunch::shortcutScript("Space"), R"(window.nativeShortcut && window.nativeShortcut("Space"))");
}

TEST(EffectLaunch, LiveChainComesBackWithItsSavedSlotsAndReportsAQuarantine) {
  struct Case {
    const char* name;
    bool diedLoading;
  } cases[] = {{"clean last run", false}, {"last run died loading a plug-in", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder.file("fx-chain.json");
    FXChainSettings stored;
    stored.slots = {{delayId, "Delay", std::nullopt, false}, {crashedId, "Dist", std::nullopt, false}};
    if (c.diedLoading) stored.pendingLoadIdentifier = crashedId;
    std::ofstream(path) << stored.toJson().dump(2);
    FXChain chain(path);
    chain.catalogIdentifiers = [] { return std::set<std::string>{delayId, crashedId}; };
    std::vector<std::string> asked;
    chain.instantiator = [&](const ComponentCode& code, PluginHost::Completion done) {
      asked.push_back(code.identifier());
      done(nullptr, std::nullopt);
    };
    std::vector<std::string> log, reported;
    Log::setCapture([&](const std::string& line) { log.push_back(line); });
    EffectLaunch::restoreLiveChain(chain, [&](const std::string& identifier) { reported.push_back(identifier); });
    Log::setCapture(nullptr);

    const bool quarantineLogged =
        std::find(log.begin(), log.end(), "TAMBRELIX: FX plugin quarantined after crash: " + crashedId) != log.end();
    if (c.diedLoading) {
      EXPECT_EQ(asked, std::vector<std::string>{delayId}) << "the crashed plug-in is not loaded again";
      EXPECT_EQ(reported, std::vector<std::string>{crashedId});
      EXPECT_TRUE(quarantineLogged);
    } else {
      EXPECT_EQ(asked, (std::vector<std::string>{delayId, crashedId})) << "every saved slot is loaded";
      EXPECT_TRUE(reported.empty());
      EXPECT_FALSE(quarantineLogged);
    }
  }
}
