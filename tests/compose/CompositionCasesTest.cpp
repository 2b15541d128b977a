/*
 * Tests saving and fetching a sound's composition against a real store in a temporary folder, with
 * fakes for the live chains and the page's web view. A save joins the values in the page's
 * arguments with the plug-in slots taken from the live chains and stores them together. A fetch
 * goes the other way: it installs the stored chains, or empty ones, and runs two scripts in the
 * view. CasesFixture holds the state both directions share. A fetch finishes through the main
 * queue, so a test must run that queue before it looks at the scripts.
 */
#include "compose/CompositionCases.h"

#include "platform/queues/MainQueue.h"
#include "support/FileSizeLimit.h"
#include "support/RecordingWebView.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <atomic>
#include <mutex>

using nlohmann::json;

namespace {

// Slots made here differ only in their name, so comparing two lists compares names and order.
FXSlotSetting slot(const std::string& name) { return FXSlotSetting{"61756678.64656c79.6170706c", name, "AQID", false}; }

// The live chains as plain lists; records what was installed.
class FakeChains : public CompositionChains {
 public:
  // Installing a track chain also switches the scope to the track, so slots() stops returning the
  // global list from here on.
  void applyTrackChain(const std::vector<FXSlotSetting>& slots) override {
    std::lock_guard lock(mutex);
    track = slots;
    scoped = true;
    ++trackInstalls;
  }
  void applySeamSlots(const std::vector<FXSlotSetting>& slots, float newMix) override {
    std::lock_guard lock(mutex);
    seam = slots;
    mix = newMix;
    ++seamInstalls;
  }
  bool isTrackScoped() const override { return scoped; }
  // The scope alone decides which list is live; a filled track list is ignored while scoped is
  // false.
  std::vector<FXSlotSetting> slots() const override { return scoped ? track : global; }
  std::vector<FXSlotSetting> currentSlotsSnapshot() override { return slots(); }
  // The copy must come before the flag: with scoped set first, slots() would return the old track
  // list instead of the global one. It is not counted in trackInstalls.
  void adoptCurrentAsTrackChain() override {
    track = slots();
    scoped = true;
  }
  // An empty seam is inactive, and one slot that is not bypassed is enough to make it active.
  bool seamIsActive() const override {
    return std::any_of(seam.begin(), seam.end(), [](const auto& s) { return !s.bypassed; });
  }
  std::vector<FXSlotSetting> seamSlotsSnapshot() override { return seam; }
  float seamMix() const override { return mix; }
  json chainStateForJS() const override { return {{"scope", scoped ? "track" : "global"}}; }
  json seamChainStateForJS() const override { return {{"mix", mix}}; }

  std::mutex mutex;
  std::vector<FXSlotSetting> global;
  std::vector<FXSlotSetting> track;
  bool scoped = false;
  std::vector<FXSlotSetting> seam;
  float mix = 1.0f;
  // The counters are atomic so that a test can poll them while waiting for an install.
  std::atomic<int> trackInstalls = 0;
  std::atomic<int> seamInstalls = 0;
};

struct CasesFixture {
  // Must stay the first member: store, sound and the allowed root are built from its path, and
  // members are destroyed in reverse order, so the folder outlives the store.
  TempFolder temp;
  CompositionStore store{temp.file("compositions.json"), [](const std::string&) {}};
  AllowedRoots roots;
  std::shared_ptr<FakeChains> chains = std::make_shared<FakeChains>();
  std::shared_ptr<RecordingWebView> view = std::make_shared<RecordingWebView>();
  // Only a path inside the allowed root; the fixture writes no sound file there.
  std::string sound = temp.file("sound.wav");

  CasesFixture() { roots.add(temp.path()); }

  // The page's arguments: 0 the path, 1 the composition.
  static std::optional<std::string> pathIn(const json& arguments) {
    // A missing path and one that is not a string both become nullopt; json::array({42}) takes
    // this way.
    if (arguments.empty() || !arguments[0].is_string()) return std::nullopt;
    return arguments[0].get<std::string>();
  }
  static json compositionIn(const json& arguments) { return arguments.size() > 1 ? arguments[1] : json(); }

  // The reply may arrive later through the main queue, so the queue is run until it does. The
  // callback writes to a local variable, which is why the wait has to happen inside this method.
  json get(const json& arguments) {
    std::optional<json> answer;
    CompositionCases::getComposition(pathIn(arguments), store, roots, chains, view,
                                     [&](const json& value) { answer = value; });
    EXPECT_TRUE(MainQueue::runUntil([&] { return answer.has_value(); }, 10));
    // The fallback is a string and not null, so a caller that expects null fails as well when no
    // reply came.
    return answer.value_or(json("no reply"));
  }
  // Unlike get, this does not run the queue: a save has to reply before setComposition returns.
  json set(const json& arguments) {
    std::optional<json> answer;
    CompositionCases::setComposition(pathIn(arguments), compositionIn(arguments), store, roots, chains,
                                     [&](const json& value) { answer = value; });
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(json("no reply"));
  }
};

// The page is answered null however the write went; the store tells the user, once for a run of
// failed writes, and keeps the composition while the app runs.
TEST(CompositionCases, ACompositionThatCannotBeStoredIsAnsweredNullAndNoticedOnce) {
  const struct {
    const char* name;
    bool folderInPlace;  // else a disk with no room left
    std::vector<std::string> notices;
  } cases[] = {
      // Besides the load notice, the change that was not saved is told.
      {"a folder in place of compositions.json",
       true,
       {"Your compositions could not be saved (compositions.json could not be read and is left as it is). Your "
        "changes are kept while the app runs."}},
      {"a full disk",
       false,
       {"Your compositions could not be saved (File too large). Your changes are kept while the app runs and are "
        "saved with the next change that can be written."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CasesFixture f;
    // Writing a file below compositions.json makes that name a folder, which the store cannot read
    // as a file.
    if (c.folderInPlace) f.temp.write("own/compositions.json/inside", "x");
    std::vector<std::string> told;
    CompositionStore store(f.temp.file(c.folderInPlace ? "own/compositions.json" : "compositions.json"),
                           [&](const std::string& text) { told.push_back(text); });
    std::vector<json> answers;
    {
      // The limit object ends with this block, before the checks below.
      std::optional<FileSizeLimit> full;
      if (!c.folderInPlace) full.emplace(16);
      // A second, unchanged save and a changed one: neither is refused.
      for (int pitch : {300, 300, 400})
        CompositionCases::setComposition(f.sound, {{"pitchCents", pitch}}, store, f.roots, f.chains,
                                         [&](const json& value) { answers.push_back(value); });
    }
    EXPECT_EQ(answers, std::vector<json>(3, json(nullptr)));
    ASSERT_TRUE(store.composition(f.sound).has_value());  // kept while the app runs
    EXPECT_EQ(store.composition(f.sound)->pitchCents, 400);
    // Three failed saves, one text: comparing the whole list also catches a repeated notice.
    EXPECT_EQ(told, c.notices);
  }
}

TEST(CompositionCases, SavedCompositionCarriesTheLiveChainsAndComesBack) {
  CasesFixture f;
  // The slot sits in the global list and scoped is false, so the save has to adopt it as the
  // track's chain before storing it.
  f.chains->global = {slot("Delay")};
  f.chains->seam = {slot("Seam")};
  f.chains->mix = 0.25f;
  EXPECT_TRUE(f.set(json::array({f.sound, {{"pitchCents", 300}}})).is_null());
  auto stored = f.store.composition(f.sound);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->fxChain, std::vector<FXSlotSetting>{slot("Delay")});
  EXPECT_EQ(stored->seamFxChain, std::vector<FXSlotSetting>{slot("Seam")});
  // 0.25 is exact both as float and as double, so plain equality holds across the conversion.
  EXPECT_EQ(stored->seamFxMix, 0.25);
  EXPECT_TRUE(f.chains->scoped);

  // Emptied so that the lists checked after the fetch can only come from the store.
  f.chains->track.clear();
  f.chains->seam.clear();
  json reply = f.get(json::array({f.sound}));
  EXPECT_EQ(reply["pitchCents"], 300.0);
  EXPECT_EQ(reply["hasFxChain"], true);
  EXPECT_EQ(f.chains->track, std::vector<FXSlotSetting>{slot("Delay")});
  EXPECT_EQ(f.chains->seam, std::vector<FXSlotSetting>{slot("Seam")});
  EXPECT_EQ(f.chains->mix, 0.25f);
  // A save is not given the view, so both scripts come from the fetch.
  ASSERT_TRUE(MainQueue::runUntil([&] { return f.view->scripts().size() == 2; }, 5));
  // The search is case-sensitive: "seamFxChainChanged" has a capital F and would not match here,
  // so this pins the order of the two scripts.
  EXPECT_NE(f.view->scripts()[0].find("fxChainChanged"), std::string::npos);
  EXPECT_NE(f.view->scripts()[1].find("seamFxChainChanged"), std::string::npos);
}

TEST(CompositionCases, FetchingWithoutACompositionInstallsEmptyChains) {
  // The path is a placeholder, replaced below once the fixture's folder exists. The second case
  // passes no path at all.
  for (json arguments : {json::array({"/nowhere/but/allowed.wav"}), json::array()}) {
    CasesFixture f;
    if (!arguments.empty()) arguments[0] = f.sound;
    f.chains->track = {slot("Old")};
    f.chains->seam = {slot("OldSeam")};
    f.chains->mix = 0.5f;
    EXPECT_TRUE(f.get(arguments).is_null());
    EXPECT_TRUE(f.chains->scoped);
    EXPECT_TRUE(f.chains->track.empty());
    EXPECT_TRUE(f.chains->seam.empty());
    EXPECT_EQ(f.chains->mix, 1.0f);
  }
}

// Outside the allowed roots the store is neither read nor written; fetching still gives the
// sound its own, empty chains and tells the page.
TEST(CompositionCases, PathsOutsideTheAllowedRootsAreSoundsWithoutAComposition) {
  CasesFixture f;
  const std::string outside = "/etc/passwd";
  TrackComposition stored;
  stored.pitchCents = 100;
  stored.fxChain = std::vector<FXSlotSetting>{slot("Stored")};
  // Put straight into the store, past the path check, so that a fetch or save that reached the
  // store would show up as pitch 100, the "Stored" slot or a changed entry.
  ASSERT_FALSE(f.store.set(stored, outside));
  f.chains->track = {slot("Live")};
  f.chains->scoped = true;
  f.chains->seam = {slot("LiveSeam")};
  f.chains->mix = 0.5f;

  EXPECT_TRUE(f.get(json::array({outside})).is_null());
  EXPECT_TRUE(f.chains->track.empty());
  EXPECT_TRUE(f.chains->seam.empty());
  EXPECT_EQ(f.chains->mix, 1.0f);
  ASSERT_TRUE(MainQueue::runUntil([&] { return f.view->scripts().size() == 2; }, 5));
  EXPECT_NE(f.view->scripts()[0].find("fxChainChanged"), std::string::npos);
  EXPECT_NE(f.view->scripts()[1].find("seamFxChainChanged"), std::string::npos);

  EXPECT_TRUE(f.set(json::array({outside, {{"pitchCents", 300}}})).is_null());
  EXPECT_TRUE(f.set(json::array({42})).is_null());
  EXPECT_EQ(f.store.composition(outside)->pitchCents, 100);
  // Neither the outside path nor the number 42 added an entry; the planted one is still alone.
  EXPECT_EQ(f.store.compositions().size(), 1u);
}

TEST(CompositionCases, SavingNothingClearsTheStoredComposition) {
  CasesFixture f;
  ASSERT_FALSE(f.store.set(
      [] {
        TrackComposition c;
        c.pitchCents = 100;
        return c;
      }(),
      f.sound));
  // There is no second argument and the live chains are empty, so nothing is left to keep and the
  // entry becomes a tombstone.
  f.set(json::array({f.sound}));
  EXPECT_FALSE(f.store.composition(f.sound));
  EXPECT_TRUE(f.store.cleared().contains(f.sound));
  // The seam install may follow the reply, so it is waited for before the chains are changed
  // below.
  EXPECT_TRUE(MainQueue::runUntil([&] { return f.chains->seamInstalls == 1; }, 5));

  // With plug-ins on a track-scoped chain the same message keeps a default composition with them.
  f.chains->track = {slot("Kept")};
  f.chains->scoped = true;
  f.set(json::array({f.sound}));
  auto stored = f.store.composition(f.sound);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->fxChain, std::vector<FXSlotSetting>{slot("Kept")});
  // With no seam slots, the mix is left out along with the chain.
  EXPECT_FALSE(stored->seamFxChain);
  EXPECT_FALSE(stored->seamFxMix);
}

}  // namespace
