/*
 * Checks rendering an export ahead of time, so that it is ready in the cache when asked for. A
 * request starts from the prerender message or directly from startPrerender; its progress comes
 * back through the main queue as readiness events for the page and as states for the card. Tests
 * that need a certain order use renders that stop at a gate until the test opens it. The newest
 * request alone may report or replace the ready file, so much of the checking is about what an
 * older render must not do.
 */
#include "bridge/LibraryFixture.h"

#include "audition/PreviewPlayer.h"
#include "bridge/export/PrerenderHandlers.h"
#include "export/ExportRenderCache.h"
#include "platform/files/FileIO.h"
#include "render/ExportVerifier.h"
#include "support/AudioFixtures.h"

#include <future>

namespace {

using json = nlohmann::json;
using PrerenderHandlers::Work;

// Records both listeners, the page's events and the card's states, and supplies the sounds and
// controlled renders for the tests.
class Prerender : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    services.prerenderState = [this](const std::string& state, double fraction) { card.push_back({state, fraction}); };
    makeBridge();
  }

  std::string loadSound(const std::string& name = "tone.wav") {
    std::string path = libraryFolder + "/" + name;
    AudioFixtures::write(path, AudioFixtures::testSignal(2, 44100), 44100);
    // A non-fatal check, because fatal assertions cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(bridge->previewPlayer().load(path, false));
    return path;
  }

  // Readiness reports the page received since the last call.
  std::vector<json> readiness() {
    std::vector<json> all;
    for (const auto& e : events())
      if (e["name"] == "exportReadiness") all.push_back(e["payload"]);
    // Skips the reports returned earlier. With 3 seen and 5 recorded it returns the last 2, so
    // each report is handed out once and a later empty result means nothing new came.
    std::vector<json> fresh(all.begin() + std::ptrdiff_t(seen), all.end());
    seen = all.size();
    return fresh;
  }
  // Gathers every new report until the latest has the wanted state. After 20 seconds it returns
  // what it has, so callers still have to check the last entry.
  std::vector<json> waitForReadiness(const std::string& state) {
    std::vector<json> out;
    MainQueue::runUntil(
        [&] {
          for (auto& r : readiness()) out.push_back(r);
          return !out.empty() && out.back()["state"] == state;
        },
        20);
    return out;
  }
  // Has no "message" entry, so comparing with it also proves that the event carried none.
  static json report(const std::string& state, double fraction, const std::string& kind) {
    return {{"state", state}, {"fraction", fraction}, {"kind", kind}};
  }

  // A render that waits until the test opens its gate, then (unless it checks for a cancel and
  // finds one) writes its file; through the bridge's render cache like a real prerender.
  struct Gate {
    std::promise<void> promise;
    // A shared future can be waited on from several copies, and waiting after the gate was opened
    // returns at once. A gate may be opened once only, as setting a promise twice throws.
    std::shared_future<void> opened = promise.get_future().share();
    void open() { promise.set_value(); }
  };
  Work controlled(const std::string& name, std::shared_ptr<Gate> gate, bool checksCancel = false,
                  std::function<void()> fail = {}) {
    // The folder's path is part of the key, so a test that looks the render up in the cache has to
    // build the same text.
    std::string key = name + "-" + folder.path();
    std::string file = folder.file(name + ".wav");
    // Captures by value, with shared ownership of the cache and the gate, because the work runs
    // later than this function and may outlast the test's own handles.
    return Work{key, "plan", [cache = bridge->sharedExportRenderCache(), key, file, gate, checksCancel, fail] {
                  return cache->render(key, [&] {
                    gate->opened.wait();
                    ExportProgress::at(0.5);
                    // Comes after the gate and before the write, so a render cancelled while it
                    // waited leaves no file. Without the check it finishes despite the cancel.
                    if (checksCancel) ExportProgress::checkCancelled();
                    if (fail) fail();
                    // A false value means the write succeeded.
                    EXPECT_FALSE(FileIO::writeAtomically(file, "RIFF"));
                    return file;
                  });
                }};
  }
  static std::shared_ptr<Gate> openGate() {
    auto gate = std::make_shared<Gate>();
    gate->open();
    return gate;
  }

  std::vector<std::pair<std::string, double>> card;
  size_t seen = 0;
};

TEST_F(Prerender, NothingToPrerenderIsIdle) {
  std::string outside = folder.file("outside.wav");
  AudioFixtures::write(outside, AudioFixtures::constant(1, 4410, 0.1f), 44100);
  const std::string plan = R"({"start": 0.1, "end": 0.5})";
  struct Case {
    const char* what;
    json body;
    // Runs on the same bridge for each row, and a loaded sound stays loaded, so the row without a
    // sound has to come before those that load one.
    std::function<void()> setUp;
  } cases[] = {
      {"no argument", json::array(), [] {}},
      {"not text", json::array({5}), [] {}},
      {"empty plan", json::array({""}), [] {}},
      {"no sound loaded", json::array({plan}), [] {}},
      {"sound outside the allowed roots", json::array({plan}),
       [&] { ASSERT_TRUE(bridge->previewPlayer().load(outside, false)); }},
      {"online sound", json::array({plan}),
       [&] {
         loadSound();
         bridge->previewPlayer().remoteSourcePath = "commons://File:Tone.ogg";
       }},
      {"plan without a job", json::array({R"({"start": 0.1, "end": 0.105})"}), [&] { loadSound(); }},
      {"text that is not JSON", json::array({"{start"}), [&] { loadSound(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.setUp();
    card.clear();
    auto answer = call("prerenderExport", c.body);
    EXPECT_EQ(answer->result, json(nullptr));
    EXPECT_FALSE(answer->error);
    // Exactly one report, idle, and no "rendering" before it: the request is turned down before
    // any work starts.
    EXPECT_EQ(readiness(), std::vector<json>{report("idle", 0, "plan")});
    EXPECT_EQ(card, (std::vector<std::pair<std::string, double>>{{"idle", 0}}));
    // The online mark would otherwise stay for the next row and hide the reason that row is there
    // to test.
    bridge->previewPlayer().remoteSourcePath.reset();
  }
}

TEST_F(Prerender, APlanRendersIntoTheCacheAndIsReadyAtOnceNextTime) {
  loadSound();
  const std::string plan = R"({"start": 0.1, "end": 0.4})";
  EXPECT_EQ(call("prerenderExport", json::array({plan}))->result, json(nullptr));
  auto reports = waitForReadiness("ready");
  // The first report and the last are fixed; how many progress reports come between them depends
  // on the render, hence at least two.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front(), report("rendering", 0, "plan"));
  EXPECT_EQ(reports.back(), report("ready", 1, "plan"));
  for (const auto& r : reports) EXPECT_FALSE(r.contains("message"));
  // Fatal, because the optional is read on the next line.
  ASSERT_TRUE(PrerenderHandlers::state(*bridge).lastURL);
  std::string file = *PrerenderHandlers::state(*bridge).lastURL;
  EXPECT_TRUE(FileIO::exists(file));
  EXPECT_EQ(card.front(), (std::pair<std::string, double>{"rendering", 0}));
  EXPECT_EQ(card.back(), (std::pair<std::string, double>{"ready", 1}));

  // The same plan again: the cache has it, nothing renders.
  call("prerenderExport", json::array({plan}));
  // A single "ready" with no "rendering" ahead of it shows that the cache answered.
  EXPECT_EQ(readiness(), std::vector<json>{report("ready", 1, "plan")});
  EXPECT_EQ(PrerenderHandlers::state(*bridge).lastURL, file);

  // "composition": false is a selection plan.
  call("prerenderExport", json::array({R"({"start": 0.1, "end": 0.4, "composition": false})"}));
  EXPECT_EQ(readiness(), std::vector<json>{report("ready", 1, "plan")});
}

TEST_F(Prerender, ACompositionPlanTakesTheCardOffThePlan) {
  loadSound();
  call("prerenderExport", json::array({R"({"start": 0.1, "end": 0.3})"}));
  waitForReadiness("ready");
  // Drops the first plan's states, so index 0 below is the "idle" sent when the composition takes
  // over.
  card.clear();
  call("prerenderExport", json::array({R"({"composition": true, "start": 0.1, "end": 0.3, "cycles": 2})"}));
  auto reports = waitForReadiness("ready");
  EXPECT_EQ(reports.front(), report("rendering", 0, "composition"));
  EXPECT_EQ(reports.back(), report("ready", 1, "composition"));
  // The card hears once that the plan is gone, then nothing of compositions.
  EXPECT_EQ(card, (std::vector<std::pair<std::string, double>>{{"idle", 0}}));
  // The plan's file went when the composition's finished: the plan renders again, on the card.
  call("prerenderExport", json::array({R"({"start": 0.1, "end": 0.3})"}));
  waitForReadiness("ready");
  // Index 0 is still that "idle", so index 1 is the first state of the new request. "rendering"
  // there, not "ready", shows that the plan's file was gone from the cache.
  EXPECT_EQ(card[1], (std::pair<std::string, double>{"rendering", 0}));
  EXPECT_EQ(card.back(), (std::pair<std::string, double>{"ready", 1}));
}

TEST_F(Prerender, ASupersededRenderNeverDeletesTheReadyFile) {
  // B is prerendered; A starts; B is asked again and found ready in the cache; then A finishes.
  PrerenderHandlers::startPrerender(*bridge, controlled("B", openGate()));
  waitForReadiness("ready");
  std::string fileB = PrerenderHandlers::state(*bridge).lastURL.value();

  auto gateA = std::make_shared<Gate>();
  // A now waits at its gate, so it is certain to be unfinished when B is asked for again.
  PrerenderHandlers::startPrerender(*bridge, controlled("A", gateA));
  EXPECT_EQ(readiness(), std::vector<json>{report("rendering", 0, "plan")});
  PrerenderHandlers::startPrerender(*bridge, controlled("B", openGate()));
  EXPECT_EQ(readiness(), std::vector<json>{report("ready", 1, "plan")});

  gateA->open();  // A ignores its cancel flag and finishes anyway
  // A superseded render sends no report to wait for, so its end is read from the cache.
  MainQueue::runUntil(
      [&] {
        return bridge->exportRenderCache().state("A-" + folder.path()).kind == ExportRenderCache::State::Kind::ready;
      },
      5);
  // Leaves time for a wrong deletion or a late report to show up before the checks.
  MainQueue::runFor(0.1);
  EXPECT_TRUE(FileIO::exists(fileB)) << "the file reported ready was deleted";
  EXPECT_EQ(PrerenderHandlers::state(*bridge).lastURL, fileB);
  EXPECT_EQ(readiness(), std::vector<json>{}) << "a superseded render reported";

  // A newer file that finishes for the newest request replaces B, which was never handed out.
  PrerenderHandlers::startPrerender(*bridge, controlled("C", openGate()));
  waitForReadiness("ready");
  EXPECT_FALSE(FileIO::exists(fileB));
}

TEST_F(Prerender, AnEmptyPlanCancelsTheRunningRenderWhichThenStaysSilent) {
  loadSound();
  auto gate = std::make_shared<Gate>();
  PrerenderHandlers::startPrerender(*bridge, controlled("slow", gate, true));
  // Keeps its own handle, as the state lets go of its one when the request is cancelled.
  auto cancel = PrerenderHandlers::state(*bridge).cancel;
  ASSERT_TRUE(cancel);
  call("prerenderExport", json::array({""}));
  EXPECT_TRUE(cancel->isCancelled());
  EXPECT_FALSE(PrerenderHandlers::state(*bridge).cancel);
  EXPECT_EQ(readiness(), (std::vector<json>{report("rendering", 0, "plan"), report("idle", 0, "plan")}));
  // The render wakes after its cancel, throws at the cancel check and writes nothing; neither a
  // "ready" nor a "failed" may follow.
  gate->open();
  MainQueue::runFor(0.3);
  EXPECT_EQ(readiness(), std::vector<json>{});
  EXPECT_FALSE(PrerenderHandlers::state(*bridge).lastURL);
}

TEST_F(Prerender, AFailedRenderReportsItsText) {
  struct Case {
    std::function<void()> fail;
    std::string message;
  } cases[] = {
      {[] { throw std::runtime_error("Source has no sample rate"); }, "Export failed: Source has no sample rate"},
      {[] { throw ExportVerifier::Failure("the export is silent"); }, "Export stopped — the export is silent"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A new number gives each case its own key, so the second does not meet the first one's cache
    // entry.
    PrerenderHandlers::startPrerender(*bridge, controlled("failing" + std::to_string(n++), openGate(), false, c.fail));
    auto reports = waitForReadiness("failed");
    ASSERT_FALSE(reports.empty());
    // The render had already reported 0.5 when it threw, yet the failure report goes back to
    // fraction 0 and adds the text the page shows.
    EXPECT_EQ(reports.back(), json({{"state", "failed"}, {"fraction", 0}, {"kind", "plan"}, {"message", c.message}}));
    EXPECT_EQ(card.back(), (std::pair<std::string, double>{"failed", 0}));
  }
}

}  // namespace
