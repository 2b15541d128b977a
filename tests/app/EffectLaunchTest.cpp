#include "app/EffectLaunch.h"

#include "fx/FXChain.h"
#include "fx/FXChainSettings.h"
#include "fx/FXStateCoding.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/plugins/PluginHost.h"
#include "platform/queues/Log.h"
#include "support/PassThroughUnit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>

namespace {

const std::string delayId = "61756678.64656c79.6170706c";
const std::string crashedId = "61756678.64697374.6170706c";
// The three groups are the hex digits of the numbers FakeUnit::code() returns, in the same order.
// The two must stay equal, or the saved slot and the unit made for it would not match.
const std::string fakeId = "61756678.66616b65.74657374";

// A plug-in whose state the test sets and which keeps the state it is given.
class FakeUnit : public PassThroughUnit {
 public:
  // Public so that a test can change it directly, as a plug-in's editor would, without the chain
  // being told.
  std::optional<PlistValue> state;
  ComponentCode code() const override { return {0x61756678, 0x66616b65, 0x74657374}; }
  std::optional<PlistValue> fullState() override { return state; }
  bool setFullState(const PlistValue& given) override {
    state = given;
    return true;
  }
};

// Two states compare equal when built from the same number, so 1 and 42 are enough to tell a saved
// state from a later one.
PlistValue stateWith(int64_t value) {
  auto dictionary = PlistValue::makeDictionary();
  dictionary.set("v", PlistValue::makeInteger(value));
  return dictionary;
}

// One launch of the application's live chain on a chain file: restored as at launch, with a
// handle on the unit that was loaded (none when the plug-in could not be loaded).
struct Launch {
  // The catalog and the instantiator have to be set before the restore, which uses them to find
  // and load the saved slots. The completion is called at once, so the unit is known when the
  // constructor returns.
  explicit Launch(const std::string& path, bool pluginLoads = true) : chain(path) {
    chain.catalogIdentifiers = [] { return std::set<std::string>{fakeId}; };
    // The lambda keeps this pointer inside the chain, so a Launch must stay where it was
    // constructed.
    chain.instantiator = [this, pluginLoads](const ComponentCode&, PluginHost::Completion done) {
      if (!pluginLoads) {
        // No unit and no error text: the slot stays without a live unit.
        done(nullptr, std::nullopt);
        return;
      }
      auto made = std::make_unique<FakeUnit>();
      // Taken before the move, since the completion takes over ownership of the unit.
      unit = made.get();
      done(std::move(made), std::nullopt);
    };
    EffectLaunch::restoreLiveChain(chain, {});
  }
  FXChain chain;
  // Not owned: valid only as long as the chain keeps the unit. It is null when no plug-in was
  // loaded.
  FakeUnit* unit = nullptr;
};

// The raw bytes, so that a rewrite with the same meaning but another layout would also show up. A
// file that can't be opened gives an empty string.
std::string fileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(EffectLaunch, ClosedEditorIsCapturedIntoItsChain) {
  struct Case {
    int editorSlot;
    const char* expected;
  } cases[] = {{0, "live 0"}, {999, "live 999"}, {1000, "seam 0, render"}, {1003, "seam 3, render"}};
  // Slots from 1000 up belong to the seam chain and lose that offset: 1003 becomes seam slot 3,
  // while 999 is still a live slot. A seam capture is followed by a render, a live one is not.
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

// The editors' sizes go into the defaults file the frame and the card also keep: a damaged file is
// copied aside before it is replaced, the other keys stay, and a folder in its place is left alone.
TEST(EffectLaunch, EditorSizeSaveKeepsADamagedDefaultsFileAsACopy) {
  const std::string file = Folders::defaultsFile();
  const std::string key = "fxEditorSize.1.2.3";
  // Lists the copies set aside next to the defaults file. The search with rfind at position 0
  // matches the prefix only.
  auto copies = [&] {
    std::vector<std::string> found;
    for (const auto& name : FileIO::list(Paths::parent(file)).value_or(std::vector<std::string>{}))
      if (name.rfind("defaults.json.bak-unreadable-", 0) == 0) found.push_back(name);
    return found;
  };
  ASSERT_FALSE(FileIO::createDirectories(Paths::parent(file)));
  // The writer writes at once here (no queue is set), so each outcome is in when the call returns.
  auto store = [&](int width, int height) {
    std::optional<Failure> outcome;
    EffectLaunch::storeEditorSize(key, width, height, [&](const Failure& failure) { outcome = failure; });
    EXPECT_TRUE(outcome);
    // A callback that never came is turned into a failure, so the ASSERT_FALSE checks below can't
    // mistake silence for success.
    return outcome.value_or(Failure("no outcome"));
  };
  // The JSON is cut off in the middle of an array, so it can't be parsed.
  ASSERT_FALSE(FileIO::writeAtomically(file, "{\"frame\": [1, 2, 3"));
  ASSERT_FALSE(store(640, 420));
  auto kept = copies();
  ASSERT_EQ(kept.size(), 1u);
  // The copy must hold the damaged text byte for byte, while the file itself now parses and has
  // the new size.
  EXPECT_EQ(FileIO::read(Paths::join(Paths::parent(file), kept[0])), "{\"frame\": [1, 2, 3");
  EXPECT_EQ(nlohmann::json::parse(*FileIO::read(file))[key], nlohmann::json({640, 420}));

  // A readable file this time: the new size is merged in beside the existing key, and no further
  // copy is made.
  ASSERT_FALSE(FileIO::writeAtomically(file, R"({"menuBarLeadInPair": true})"));
  ASSERT_FALSE(store(700, 500));
  auto stored = nlohmann::json::parse(*FileIO::read(file));
  EXPECT_EQ(stored["menuBarLeadInPair"], true);
  EXPECT_EQ(stored[key], nlohmann::json({700, 500}));

  ASSERT_FALSE(FileIO::removeFile(file));
  // The inner folder keeps the path non-empty, so it shows whether a failed save removed anything.
  ASSERT_FALSE(FileIO::createDirectories(file + "/inside"));
  EXPECT_TRUE(store(640, 420));
  EXPECT_TRUE(FileIO::isDirectory(file + "/inside"));
  // Still the one copy from the first save: neither the merge nor the failed save added another.
  EXPECT_EQ(copies().size(), 1u);
  // The path is shared with whatever else uses the defaults file in this process, so the folder
  // must not stay in its place.
  ASSERT_FALSE(FileIO::removeTree(file));
}

TEST(EffectLaunch, ShortcutGoesToThePageHook) {
  // The && makes the script do nothing on a page that has not defined the hook.
  EXPECT_EQ(EffectLaunch::shortcutScript("Space"), R"(window.nativeShortcut && window.nativeShortcut("Space"))");
  // A name with a quote or backslash stays one string.
  EXPECT_EQ(EffectLaunch::shortcutScript(R"(a"),alert(1),(")"),
            R"(window.nativeShortcut && window.nativeShortcut("a\"),alert(1),(\""))");
  // A final backslash has to be doubled, or it would escape the closing quote and leave the string
  // open.
  EXPECT_EQ(EffectLaunch::shortcutScript("back\\"), R"(window.nativeShortcut && window.nativeShortcut("back\\"))");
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
    // A load identifier still pending in the file is the sign that the last run died while loading
    // that plug-in.
    if (c.diedLoading) stored.pendingLoadIdentifier = crashedId;
    // The temporary stream is closed at the end of the statement, so the whole file is on disk
    // before the chain reads it.
    std::ofstream(path) << stored.toJson().dump(2);
    FXChain chain(path);
    chain.catalogIdentifiers = [] { return std::set<std::string>{delayId, crashedId}; };
    std::vector<std::string> asked;
    chain.instantiator = [&](const ComponentCode& code, PluginHost::Completion done) {
      asked.push_back(code.identifier());
      // No unit is needed here; the test only looks at which plug-ins the chain asks for.
      done(nullptr, std::nullopt);
    };
    std::vector<std::string> log, reported;
    Log::setCapture([&](const std::string& line) { log.push_back(line); });
    EffectLaunch::restoreLiveChain(chain, [&](const std::string& identifier) { reported.push_back(identifier); });
    // The capture refers to a local vector, so it has to be removed before the vector goes out of
    // scope.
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

TEST(EffectLaunch, PluginStateAtQuitComesBackAtTheNextLaunch) {
  TempFolder folder;
  const std::string path = folder.file("fx-chain.json");
  FXChainSettings stored;
  stored.slots = {{fakeId, "Fake", FXStateCoding::encode(stateWith(1)), false}};
  std::ofstream(path) << stored.toJson().dump(2);
  {
    // The inner block destroys the first chain before the next launch, so the state can reach the
    // second one only through the file.
    Launch first(path);
    ASSERT_TRUE(first.unit);
    ASSERT_EQ(first.unit->state, stateWith(1)) << "the saved state is applied at launch";
    first.unit->state = stateWith(42);  // turned in the plug-in's editor, never captured
    EffectLaunch::storeLiveChainAtQuit(first.chain);
  }
  Launch next(path);
  ASSERT_TRUE(next.unit);
  EXPECT_EQ(next.unit->state, stateWith(42));
}

TEST(EffectLaunch, QuitWithoutLiveUnitsLeavesTheChainFileAlone) {
  TempFolder folder;
  const std::string path = folder.file("fx-chain.json");
  FXChainSettings stored;
  stored.slots = {{fakeId, "Fake", FXStateCoding::encode(stateWith(1)), true}};
  std::ofstream(path) << stored.toJson().dump(2);
  Launch failed(path, false);
  ASSERT_FALSE(failed.chain.hasLiveUnits());
  // Read after the restore, so the comparison covers just what the quit writes.
  const std::string before = fileText(path);
  EffectLaunch::storeLiveChainAtQuit(failed.chain);
  EXPECT_EQ(fileText(path), before) << "a slot whose plug-in did not load keeps its stored state";
}

TEST(EffectLaunch, TrackChainAtQuitGoesToItsCallbackNotTheFile) {
  TempFolder folder;
  const std::string path = folder.file("fx-chain.json");
  FXChainSettings stored;
  stored.slots = {{fakeId, "Fake", std::nullopt, false}};
  std::ofstream(path) << stored.toJson().dump(2);
  Launch launch(path);
  ASSERT_TRUE(launch.unit);
  // From here on the slots belong to a track, and storing them must no longer touch the global
  // chain file.
  launch.chain.adoptCurrentAsTrackChain();
  std::optional<std::vector<FXSlotSetting>> told;
  launch.chain.onTrackChainChanged = [&](const std::vector<FXSlotSetting>& slots) { told = slots; };
  // Set after the callback is in place and not announced to the chain, so the store at quit has to
  // ask the unit for it.
  launch.unit->state = stateWith(9);
  const std::string before = fileText(path);
  EffectLaunch::storeLiveChainAtQuit(launch.chain);
  ASSERT_TRUE(told.has_value()) << "delivered before the quit goes on";
  ASSERT_EQ(told->size(), 1u);
  EXPECT_EQ(FXStateCoding::decode((*told)[0].stateBase64), stateWith(9));
  EXPECT_EQ(fileText(path), before) << "the global slots stay as they were";
}
