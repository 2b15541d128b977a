/*
 * Sends export, drag, clipboard and menu messages to a bridge and checks the answers, the events
 * and what reached the system. The fixture puts recording lambdas in place of the button, drag,
 * clipboard, menu and clock, so a test sets the fields, loads a sound, calls a message and reads
 * the records. The export tests follow a request through its job, the render cache and the
 * hand-over; later ones cover dragging and copying files that already exist. Records add up over
 * the calls of a test, so loops clear the ones they count.
 */
#include "bridge/LibraryFixture.h"

#include "audition/PreviewPlayer.h"
#include "bridge/export/ExportHandlers.h"
#include "bridge/export/ExportJobBuilder.h"
#include "bridge/online/OnlineSources.h"
#include "export/ExportRenderCache.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "render/BextWriter.h"
#include "state/AppNotices.h"
#include "support/AudioFixtures.h"

#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <future>
#include <thread>

namespace {

using json = nlohmann::json;
using Kind = BridgeServices::DragKind;

// One accepted drag: the paths in the order they were passed, and what sort of drag it was.
struct Drag {
  std::vector<std::string> paths;
  Kind kind;
};

class ExportMessages : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    services.primaryButtonHeld = [this] { return held; };
    services.beginFileDrag = [this](const std::vector<std::string>& paths, Kind kind) {
      // A drag asked for with the button up is refused and leaves no record, so a test that
      // expects no drag sees an empty list either way.
      if (!held) return false;
      drags.push_back({paths, kind});
      return true;
    };
    services.copyFilesToClipboard = [this](const std::vector<std::string>& paths) {
      clipboard.push_back(paths);
      return true;
    };
    services.popUpExportMenu = [this](const std::optional<BridgeServices::Rect>& chip) { menus.push_back(chip); };
    // Each reading takes the next value; the last one stays.
    serviceSet.calls.monotonicSeconds = [this] {
      // The value is copied before the pop, and the last entry is never popped, so front() is
      // valid as long as a test gives the deque at least one reading.
      double value = readings.front();
      if (readings.size() > 1) readings.pop_front();
      return value;
    };
    makeBridge();
    // One channel of 44100 samples at 44100 Hz, so the sound lasts exactly one second; the ranges
    // in the tests below rely on that.
    sound = libraryFolder + "/tone.wav";
    AudioFixtures::write(sound, AudioFixtures::testSignal(1, 44100), 44100);
  }

  // A fatal assertion in a helper leaves the helper but not the test that called it, so a failed
  // load shows up here first and then in the checks that follow.
  void load() { ASSERT_TRUE(bridge->previewPlayer().load(sound, false)); }

  bool held = true;
  std::deque<double> readings{0};
  std::vector<Drag> drags;
  std::vector<std::vector<std::string>> clipboard;
  std::vector<std::optional<BridgeServices::Rect>> menus;
  std::string sound;
  // Holds files that the bridge must refuse, since this folder is not one of the allowed roots.
  TempFolder outside;
};

// The first table runs with no sound loaded, which also pins the order of the checks: a bad range
// is reported before the missing sound. A range of exactly 0.01 s is still refused, while 1.0 to
// 1.5 passes the range check and then fails for want of a sound.
TEST_F(ExportMessages, RefusalsBeforeAnyRender) {
  struct Case {
    const char* name;
    json body;
    const char* error;
  } unloaded[] = {
      {"exportSelectionAndDrag", json::array(), "Invalid selection range"},
      {"exportSelectionAndDrag", json::array({1.0, 1.005}), "Invalid selection range"},
      {"exportSelectionAndDrag", json::array({0.0, 0.01}), "Invalid selection range"},
      {"exportSelectionAndDrag", json::array({1.0, 1.0}), "Invalid selection range"},
      {"exportSelectionAndDrag", json::array({2.0, 1.0}), "Invalid selection range"},
      {"exportSelectionAndDrag", json::array({"0", 1.0}), "Invalid selection range"},
      {"exportSelectionAndDrag", json::array({0.0}), "Invalid selection range"},
      {"exportSelectionAndDrag", json::array({1.0, 1.5}), "No loaded file"},
      {"exportPlanAndDrag", json::array(), "No export plan"},
      {"exportPlanAndDrag", json::array({5}), "No export plan"},
      {"exportPlanAndDrag", json::array({R"({"start":0,"end":0.5})"}), "No loaded file"},
      {"exportCompositionAndDrag", json::array(), "No loaded file"},
  };
  for (const auto& c : unloaded) {
    auto answer = call(c.name, c.body);
    EXPECT_EQ(answer->error, c.error) << c.name << " " << c.body;
    // Both a missing result and a JSON null count as no result.
    EXPECT_FALSE(answer->result && !answer->result->is_null()) << c.name;
  }
  load();
  // With a sound loaded these plans get past the earlier refusals but give no job. The last one
  // spans 0.505 - 0.5 = 0.005 s, which is too short to export.
  for (const char* plan : {"{}", "[]", "not json", R"({"start":0.5,"end":0.505})"})
    EXPECT_EQ(call("exportPlanAndDrag", json::array({plan}))->error, "Nothing to export") << plan;

  // A loaded sound outside the allowed roots is no source.
  std::string stray = outside.path() + "/stray.wav";
  // 4410 samples last 0.1 s, so the range 0 to 0.05 asked for below lies inside the sound and the
  // refusal can only come from where the file is.
  AudioFixtures::write(stray, AudioFixtures::testSignal(1, 4410), 44100);
  // The player itself accepts the file; the roots are checked when the export is asked for.
  ASSERT_TRUE(bridge->previewPlayer().load(stray, false));
  EXPECT_EQ(call("exportSelectionAndDrag", json::array({0.0, 0.05}))->error, "No loaded file");
  EXPECT_EQ(call("exportCompositionAndDrag", json::array())->error, "No loaded file");
  EXPECT_TRUE(drags.empty());
}

// Audio above full scale cut by the 24-bit export format: the last progress says how much.
TEST_F(ExportMessages, AClippedExportSaysHowManySamplesWereCut) {
  auto loud = AudioFixtures::testSignal(1, 44100);
  for (float& v : loud[0]) v *= 1.6f;  // peaks near +4 dBFS
  // Replaces the fixture's file before it is loaded, so the player and the export see the loud
  // version.
  AudioFixtures::write(sound, loud, 44100);
  load();
  int64_t over = 0;
  // Counts over exactly the exported samples: 0.1 s * 44100 = 4410 up to, but not including, 0.5 s
  // * 44100 = 22050. A sample at exactly 1.0 is not counted as cut.
  for (size_t i = 4410; i < 22050; ++i) over += std::fabs(loud[0][i]) > 1.0f;
  // Without a sample over full scale the comparison below would prove nothing.
  ASSERT_GT(over, 0);
  auto answer = call("exportSelectionAndDrag", json::array({0.1, 0.5}));
  ASSERT_FALSE(answer->error) << *answer->error;
  auto progress = eventsNamed("exportProgress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (json{{"fraction", 1.0}, {"clipped", over}}));

  // The same export again is served from the cache and says so too.
  size_t before = progress.size();
  ASSERT_FALSE(call("exportSelectionAndDrag", json::array({0.1, 0.5}))->error);
  progress = eventsNamed("exportProgress");
  // Events add up over both calls, so a longer list shows that the last entry belongs to the
  // second export and is not the first one's report read again.
  ASSERT_GT(progress.size(), before);
  EXPECT_EQ(progress.back(), (json{{"fraction", 1.0}, {"clipped", over}}));
}

// A range reaching outside the sound is cut from what is there, and named and described so.
TEST_F(ExportMessages, ARangeOutsideTheSoundIsNamedAsCut) {
  load();
  // The files are collected from the clipboard here, so the button is up to keep drags out of it.
  held = false;
  struct Case {
    double start, end;
    std::string range;
  } cases[] = {
      {-5, 1e300, "0.0s\u20131.0s"},
      {0.5, 7, "0.5s\u20131.0s"},
      {-1e300, 0.5, "0.0s\u20130.5s"},
      {0.5, 0.9, "0.5s\u20130.9s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    // The fourth value asks for the clipboard, which gives the test the path of the file and not
    // just its name.
    auto answer = call("exportSelectionAndDrag", json::array({c.start, c.end, false, true}));
    ASSERT_FALSE(answer->error) << *answer->error;
    EXPECT_EQ(answer->result, "tone \u2014 " + c.range + ".wav");
    ASSERT_FALSE(clipboard.empty());
    // The clipboard list is not cleared between cases, so the newest copy is the last entry.
    auto fields = BextWriter::existingFieldsOfFile(clipboard.back().at(0));
    ASSERT_TRUE(fields);
    // rfind with position 0 can match only at the start, so this is a prefix test: more text may
    // follow the range in the description.
    EXPECT_EQ(fields->description.rfind("TAMBRELIX export of tone.wav " + c.range, 0), 0u) << fields->description;
  }
}

// Fresh renders: the name always comes back; the file is dragged only within 0.6 s while the
// button is held, and goes to the clipboard whenever asked, however long the render took.
TEST_F(ExportMessages, RenderedExportIsHandedOverByTheDragWindowAndTheButton) {
  load();
  struct Case {
    double start;  // a different range each: every case renders
    bool toClipboard;
    double took;
    bool held;
    bool dragged, copied;
  } cases[] = {
      {0.10, false, 0.2, true, true, false},
      {0.11, false, 0.6, true, false, false},
      {0.12, false, 0.2, false, false, false},
      {0.13, true, 5.0, false, false, true},
  };
  for (const auto& c : cases) {
    drags.clear();
    clipboard.clear();
    held = c.held;
    // The first reading is taken as the start of the render and the second as its end. For the
    // second row, 50.0 + 0.6 rounds to a hair above 50.6, so the difference is not below 0.6 and
    // the file is not dragged.
    readings = {50.0, 50.0 + c.took};
    // Each range is 0.4 s long and differs by its start, for example 0.10 to 0.50 and 0.11 to
    // 0.51.
    auto answer = call("exportSelectionAndDrag", json::array({c.start, c.start + 0.4, false, c.toClipboard}));
    ASSERT_FALSE(answer->error) << *answer->error;
    std::string name = answer->result->get<std::string>();
    EXPECT_NE(name.find("tone"), std::string::npos) << name;
    EXPECT_EQ(drags.size(), c.dragged ? 1u : 0u) << c.start;
    EXPECT_EQ(clipboard.size(), c.copied ? 1u : 0u) << c.start;
    for (const auto& d : drags) {
      EXPECT_EQ(d.kind, Kind::exportCard);
      // The name in the answer has to be the name of the file that was dragged, as that is what
      // the page shows for it.
      EXPECT_EQ(Paths::lastComponent(d.paths.at(0)), name);
      EXPECT_TRUE(bridge->exportRenderCache().isHandedOut(d.paths[0]));
    }
  }
  // The page heard of the progress of every render.
  auto progress = eventsNamed("exportProgress");
  ASSERT_FALSE(progress.empty());
  // Nothing was cut in these renders, so the event must carry no "clipped" entry at all, not a
  // zero.
  EXPECT_EQ(progress.back(), (json{{"fraction", 1.0}}));

  // The slow one is in the cache: asking again hands it over at once.
  drags.clear();
  clipboard.clear();
  held = true;
  // A single reading makes the clock stand still, so no time passes between any two looks at it.
  readings = {1000.0};
  auto again = call("exportSelectionAndDrag", json::array({0.11, 0.51}));
  ASSERT_FALSE(again->error);
  ASSERT_EQ(drags.size(), 1u);
  EXPECT_EQ(Paths::lastComponent(drags[0].paths[0]), again->result->get<std::string>());
  // With the button up a cached export only answers its name.
  held = false;
  drags.clear();
  EXPECT_FALSE(call("exportSelectionAndDrag", json::array({0.11, 0.51}))->error);
  EXPECT_TRUE(drags.empty());
  EXPECT_TRUE(clipboard.empty());
}

TEST_F(ExportMessages, PlanCompositionCyclesAndVerification) {
  load();
  held = false;
  // Cycles below one render one cycle: the same export as cycles 1, so the same cached file.
  auto one = call("exportSelectionAndDrag", json::array({0.2, 0.3, false, false, 0, false, false, 1}));
  ASSERT_FALSE(one->error) << *one->error;
  for (json cycles : {json(0), json(-3), json("x")}) {
    // The eighth value is the number of cycles. Zero, a negative number and text must all lead to
    // the same file name as 1.
    auto answer = call("exportSelectionAndDrag", json::array({0.2, 0.3, false, false, 0, false, false, cycles}));
    EXPECT_EQ(answer->result, one->result) << cycles;
  }
  auto plan = call("exportPlanAndDrag", json::array({R"({"start":0.2,"end":0.7,"cycles":2})", true}));
  ASSERT_FALSE(plan->error) << *plan->error;
  // The calls before the plan did not ask for the clipboard, so the one entry is the plan's.
  EXPECT_EQ(clipboard.size(), 1u);
  auto composition = call("exportCompositionAndDrag", json::array({0.2, 0.4, 2}));
  ASSERT_FALSE(composition->error) << *composition->error;
  EXPECT_TRUE(composition->result->is_string());

  // A finished file that fails its check is reported as stopped, unless the page skips the check.
  setenv("TAMBRELIX_TEST_VERIFY_FAIL", "1", 1);
  auto stopped = call("exportPlanAndDrag", json::array({R"({"start":0.3,"end":0.6})"}));
  // Same plan as the stopped one, with the third value set to skip the check; it must succeed
  // while the forced failure is still on.
  auto skipped = call("exportPlanAndDrag", json::array({R"({"start":0.3,"end":0.6})", false, true}));
  auto compositionStopped = call("exportCompositionAndDrag", json::array({0.3, 0.6, 1, false, false, false}));
  // The variable belongs to the whole process, so it is removed before the answers are examined
  // and before another test renders.
  unsetenv("TAMBRELIX_TEST_VERIFY_FAIL");
  EXPECT_EQ(stopped->error, "Export stopped — test failure (TAMBRELIX_TEST_VERIFY_FAIL)");
  EXPECT_FALSE(skipped->error);
  EXPECT_EQ(compositionStopped->error, "Export stopped — test failure (TAMBRELIX_TEST_VERIFY_FAIL)");
}

TEST_F(ExportMessages, SameExportWhileItRendersAnswersRendering) {
  load();
  const std::string plan = R"({"start":0.25,"end":0.75})";
  // Builds the job and its key the way the message handler does, so that the thread below occupies
  // the very cache entry the message will ask for.
  auto job = ExportJobBuilder::selectionExportJob(*bridge, plan, sound);
  ASSERT_TRUE(job);
  auto key = ExportRenderCache::key(*job, ExportJobBuilder::keyContext(*bridge));
  ASSERT_TRUE(key);
  std::promise<void> release, started;
  std::thread other([&] {
    bridge->exportRenderCache().render(key, [&] {
      // Signals from inside the render, so once the test goes on, the cache is known to hold this
      // key as rendering. A signal sent before render() would leave a race.
      started.set_value();
      release.get_future().wait();
      // The path names no real file; the test needs the render to be under way and does not use
      // its result.
      return std::string("/nonexistent/other.wav");
    });
  });
  started.get_future().wait();
  // The render is released only after this line, so the message has to answer at once. If it
  // waited for the other render, neither could ever finish.
  EXPECT_EQ(call("exportPlanAndDrag", json::array({plan}))->error, "RENDERING");
  release.set_value();
  // A std::thread destroyed while still joinable ends the program, and the lambda refers to locals
  // of this test, so it must be joined here. That is also why no ASSERT stands between its start
  // and this line.
  other.join();
}

// A reply that waits for a render is answered even when the bridge goes away meanwhile.
TEST_F(ExportMessages, PendingExportIsAnsweredWhenTheBridgeGoes) {
  load();
  // Shared with the reply, which holds its own copy and may run after other objects are gone.
  auto answer = std::make_shared<Answer>();
  // Sent through receive() with its own reply so that the test gets control back while the export
  // is pending and can destroy the bridge.
  bridge->receive(message("exportSelectionAndDrag", json::array({0.05, 0.95})),
                  PageReply([answer](const std::optional<json>& result, const std::optional<std::string>& error) {
                    ++answer->count;
                    answer->result = result;
                    answer->error = error;
                  }));
  bridge.reset();
  // The reply may arrive through the main queue, so the queue is run until it does, for at most 10
  // seconds.
  MainQueue::runUntil([&] { return answer->count > 0; }, 10);
  // Exactly once: the render's own end must not answer a second time after the closing message.
  EXPECT_EQ(answer->count, 1);
  EXPECT_EQ(answer->error, "The application is closing");
}

// An online sound exports its imported or fetched original; one that left the search results
// without an import cannot, and the page also hears the import's outcome.
class OnlineOriginal : public OnlineSource {
 public:
  std::string id() const override { return "commons"; }
  std::string displayName() const override { return "Wikimedia Commons"; }
  // A row marks a sound as still in the search results. Its content does not matter here, so an
  // empty object is enough.
  std::optional<json> cachedRow(const std::string& path) const override {
    return path == listed ? std::optional<json>(json::object()) : std::nullopt;
  }
  std::string creditsText(const std::string&) const override { return ""; }
  // Completes before it returns, with either the file or an error but never both. It also notes
  // whether the caller had entered the path in activeImports before starting the fetch.
  void importOriginal(const std::string& path, ImportCompletion completion) override {
    imports.push_back(path);
    markedWhileFetching = activeImports.count(path) > 0;
    completion(original, original ? std::nullopt : std::optional<std::string>("Download failed"));
  }
  // Even for the matching path the answer is empty until a test sets the imported file.
  std::optional<std::string> importedFile(const std::string& path) const override {
    return path == importedPath ? imported : std::nullopt;
  }
  void prefetchPreview(const std::string&) override {}

  std::string listed = "commons://File:Listed.wav";
  std::optional<std::string> original;
  std::vector<std::string> imports;
  bool markedWhileFetching = false;
  std::string importedPath = "commons://File:Imported.wav";
  std::optional<std::string> imported;
};

TEST_F(ExportMessages, OnlineSoundsExportTheirFetchedOriginal) {
  auto online = std::make_shared<OnlineOriginal>();
  // The installed sources outlive this test's locals, so the list is emptied again at the end.
  OnlineSources::install({online});
  std::vector<json> finished;
  bridge->setOnlineImportFinished(
      [&](const std::string& path, const std::optional<std::string>& file, const std::optional<std::string>& error) {
        // Recorded as three values, path, file and error, with null for the one that is absent, so
        // a whole outcome can be compared at once.
        finished.push_back({path, file ? json(*file) : json(), error ? json(*error) : json()});
      });
  load();
  held = false;
  auto& player = bridge->previewPlayer();
  const std::string gone = "commons://File:Gone.wav";
  // Stands for an import made earlier, so the last case finds a file without fetching.
  online->imported = sound;
  struct Case {
    std::string remote;
    std::optional<std::string> original;
    std::optional<std::string> error;
    json outcome;
    bool fetched;
  } cases[] = {
      {gone,
       sound,
       "The original couldn't be downloaded for export",
       {gone, nullptr, "Sound is no longer in the search results"},
       false},
      {online->listed,
       std::nullopt,
       "The original couldn't be downloaded for export",
       {online->listed, nullptr, "Download failed"},
       true},
      {online->listed, sound, std::nullopt, {online->listed, sound, nullptr}, true},
      // Imported earlier, its search row long gone: the file on disk is exported.
      {online->importedPath, std::nullopt, std::nullopt, {online->importedPath, sound, nullptr}, false},
  };
  for (const auto& c : cases) {
    finished.clear();
    online->imports.clear();
    online->markedWhileFetching = false;
    // This path is what makes the loaded sound count as online; the player keeps the local sound
    // it already has.
    player.remoteSourcePath = c.remote;
    online->original = c.original;
    auto answer = call("exportPlanAndDrag", json::array({R"({"start":0.4,"end":0.9})"}));
    EXPECT_EQ(answer->error, c.error) << c.remote;
    // One outcome per export, also when the file was already there. The page gets the exact reason
    // here, such as "Download failed", while the export's answer carries the general text.
    EXPECT_EQ(finished, std::vector<json>{c.outcome}) << c.remote;
    EXPECT_EQ(online->imports.size(), c.fetched ? 1u : 0u) << c.remote;
    EXPECT_EQ(online->markedWhileFetching, c.fetched) << c.remote;
    // The mark has to go after a failed fetch as well.
    EXPECT_TRUE(online->activeImports.empty()) << c.remote;
  }
  OnlineSources::install({});
}

TEST_F(ExportMessages, FileDragsKeepOnlyRealPathsInsideTheRoots) {
  std::string other = libraryFolder + "/other.wav";
  AudioFixtures::write(other, AudioFixtures::testSignal(1, 441), 44100);
  std::string secret = outside.write("secret.wav", "x");
  std::string link = libraryFolder + "/link.wav";
  // The link itself lies inside the library but leads out of it, so judging by the written path
  // alone would let the outside file through.
  ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
  std::string inner = libraryFolder + "/inner-link.wav";
  ASSERT_EQ(symlink(other.c_str(), inner.c_str()), 0);
  // Drags carry resolved paths, so the expected path is resolved too; the library folder may
  // itself be reached through a link.
  std::string real = *Paths::resolved(other);

  struct Case {
    json body;
    // An empty list means no drag starts. A refused path is just left out and the others still go,
    // but a value that is not text, as in [other, 3], stops the whole drag.
    std::vector<Drag> expected;
  } cases[] = {
      {json::array({json::array({other, secret, link})}), {{{real}, Kind::rows}}},
      {json::array({json::array({link, "/etc/hostname"})}), {}},
      {json::array({other}), {{{real}, Kind::rows}}},
      {json::array({inner}), {{{real}, Kind::rows}}},  // a link inside the roots goes as its file
      {json::array({link}), {}},
      {json::array({secret}), {}},
      {json::array({json::array({other, 3})}), {}},
      {json::array(), {}},
  };
  for (const auto& c : cases) {
    drags.clear();
    auto answer = call("beginFileDrag", c.body);
    // The answer is null whether or not something is dragged, so the page cannot tell the two
    // apart from it.
    EXPECT_EQ(answer->result, json(nullptr)) << c.body;
    // Runs the queue a little so that a drag started after the answer is seen too, including one
    // that should not have come.
    MainQueue::runFor(0.02);
    // Fatal because the loop below indexes the expected list by the number of drags.
    ASSERT_EQ(drags.size(), c.expected.size()) << c.body;
    for (size_t i = 0; i < drags.size(); ++i) {
      EXPECT_EQ(drags[i].paths, c.expected[i].paths) << c.body;
      EXPECT_EQ(drags[i].kind, c.expected[i].kind) << c.body;
    }
  }
  // No web view: nothing is dragged.
  bridge->setWebView(nullptr);
  drags.clear();
  EXPECT_EQ(call("beginFileDrag", json::array({other}))->result, json(nullptr));
  EXPECT_TRUE(drags.empty());
}

TEST_F(ExportMessages, DragOfTheLoadedSoundTakesTheEditedCopyOnlyWhileTheButtonIsHeld) {
  load();
  std::string real = *Paths::resolved(sound);
  // Every setting neutral: the file itself.
  EXPECT_EQ(call("beginFileDrag", json::array({sound}))->result, json(nullptr));
  ASSERT_EQ(drags.size(), 1u);
  EXPECT_EQ(drags[0].paths, std::vector<std::string>{real});

  // A composition fade in the settings changes the sound: an edited copy is rendered and dragged.
  auto changed = settings->settings();
  changed.compositionFadeInSeconds = 0.1;
  // update() returns an error when it fails, so a false value means the settings were taken.
  ASSERT_FALSE(settings->update(changed));
  drags.clear();
  EXPECT_EQ(call("beginFileDrag", json::array({sound}))->result, json(nullptr));
  // The answer comes before the copy is rendered; the drag follows later on the main queue.
  MainQueue::runUntil([&] { return !drags.empty(); }, 10);
  ASSERT_EQ(drags.size(), 1u);
  std::string copy = drags[0].paths.at(0);
  // The user's own file must not be dragged in place of the copy, neither by its resolved path nor
  // by the path it was loaded from.
  EXPECT_NE(copy, real);
  EXPECT_NE(copy, sound);
  EXPECT_EQ(Paths::extension(copy), "wav");
  EXPECT_TRUE(FileIO::exists(copy));
  EXPECT_EQ(drags[0].kind, Kind::rows);

  // Released before the copy was ready: no drag, the user is told.
  auto& notices = bridge->appNotices();
  // Empties the notices first, so the list compared below holds what this drag adds.
  notices.resetForProbe();
  held = false;
  drags.clear();
  EXPECT_EQ(call("beginFileDrag", json::array({sound}))->result, json(nullptr));
  MainQueue::runUntil([&] { return !notices.pendingTexts().empty(); }, 10);
  EXPECT_TRUE(drags.empty());
  EXPECT_EQ(notices.pendingTexts(), std::vector<std::string>{ExportHandlers::lateCopyNotice});
}

// Decides whether a drag may use the file itself or needs a rendered copy. There is no tolerance:
// a gain of 0.0001 dB already counts, and so does a curve of one point. Effects count only when
// the mode is on and there is a slot, so either one alone leaves the sound unchanged.
TEST(AuditionedCopyRule, WhatChangesTheSound) {
  using Settings = AuditionedCopy::Settings;
  FXOfflineRenderer::Slot slot{"aufx.00000001.00000002", std::nullopt, false, nullptr};
  struct Case {
    const char* what;
    std::function<void(Settings&)> change;
    bool changes;
  } cases[] = {
      {"neutral", [](Settings&) {}, false},
      {"fade in", [](Settings& s) { s.fadeIn = 0.01; }, true},
      {"fade out", [](Settings& s) { s.fadeOut = 0.01; }, true},
      {"curve of one point",
       [](Settings& s) {
         s.fadeCurve = std::vector<CurvePoint>{{0, 1}};
       },
       true},
      {"composition fade in", [](Settings& s) { s.compositionFadeIn = 0.5; }, true},
      {"composition fade out", [](Settings& s) { s.compositionFadeOut = 0.5; }, true},
      {"pitch", [](Settings& s) { s.pitchCents = -100; }, true},
      {"gain", [](Settings& s) { s.gainDb = 0.0001; }, true},
      {"eq", [](Settings& s) { s.eq.bands[2].gain = 3; }, true},
      {"slots with effects off", [&](Settings& s) { s.fxSlots = {slot}; }, false},
      {"effects on without slots", [](Settings& s) { s.fxSnapshot.mode = PreviewPlayer::FXMode::insert; }, false},
      {"effects on with a slot",
       [&](Settings& s) {
         s.fxSnapshot.mode = PreviewPlayer::FXMode::fade;
         s.fxSlots = {slot};
       },
       true},
  };
  for (const auto& c : cases) {
    // Fresh default settings for each row, so the result depends on that row's change alone.
    Settings settings;
    c.change(settings);
    EXPECT_EQ(AuditionedCopy::changesSound(settings), c.changes) << c.what;
  }
}

TEST_F(ExportMessages, ClipboardCopiesOnlyExistingAllowedFiles) {
  std::string other = libraryFolder + "/other.wav";
  AudioFixtures::write(other, AudioFixtures::testSignal(1, 441), 44100);
  std::string secret = outside.write("secret.wav", "x");
  std::string link = libraryFolder + "/link.wav";
  ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
  std::string real = *Paths::resolved(other);
  std::string realSound = *Paths::resolved(sound);

  // Of five paths the first row keeps two, in the order given, and the count matches them. When
  // none is left the answer is a count of 0 and the clipboard is not touched, while a body without
  // a list of paths answers null.
  struct Case {
    json body;
    json answer;
    std::vector<std::vector<std::string>> clipboard;
  } cases[] = {
      {json::array({json::array({other, libraryFolder + "/none.wav", secret, link, sound})}),
       {{"copied", 2}},
       {{real, realSound}}},
      {json::array({json::array({libraryFolder + "/none.wav", link})}), {{"copied", 0}}, {}},
      {json::array({json::array()}), {{"copied", 0}}, {}},
      {json::array({other}), nullptr, {}},
      {json::array(), nullptr, {}},
  };
  for (const auto& c : cases) {
    clipboard.clear();
    EXPECT_EQ(call("copyFilesToPasteboard", c.body)->result, c.answer) << c.body;
    EXPECT_EQ(clipboard, c.clipboard) << c.body;
  }
}

TEST_F(ExportMessages, ExportMenuTakesTheChipOnlyWhenAllFourNumbersCame) {
  struct Case {
    json body;
    std::optional<BridgeServices::Rect> chip;
  } cases[] = {
      {json::array({10, 20, 30, 40}), BridgeServices::Rect{10, 20, 30, 40}},
      {json::array({10, 20, 30}), std::nullopt},
      {json::array({10, "20", 30, 40}), std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    menus.clear();
    EXPECT_EQ(call("showExportMenu", c.body)->result, json(nullptr)) << c.body;
    // The menu opens even without a usable chip; a missing or non-numeric value drops the whole
    // rectangle, not just that number.
    ASSERT_EQ(menus.size(), 1u) << c.body;
    EXPECT_EQ(menus[0], c.chip) << c.body;
  }
  bridge->setWebView(nullptr);
  menus.clear();
  // Four valid numbers, so it is the missing web view that keeps the menu closed.
  EXPECT_EQ(call("showExportMenu", json::array({1, 2, 3, 4}))->result, json(nullptr));
  EXPECT_TRUE(menus.empty());
}

}  // namespace
