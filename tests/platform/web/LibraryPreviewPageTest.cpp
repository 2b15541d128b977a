// The real web view with the real bridge over a library of one sound: the page searches the
// library, auditions the row it found on the null device, follows the play head and stops.
#include "bridge/audition/PreviewHandlers.h"
#include "platform/web/BridgePage.h"
#include "support/AudioFixtures.h"

namespace {

using json = nlohmann::json;

// Results are kept by tag, so a later answer under the same tag replaces the earlier one. An
// undefined answer is stored as null so that its value key survives the trip through JSON.
const char* previewPageHTML = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>library</title></head><body>
<script>
window.results = {};
window.positions = [];
window.__tambrelixEvent = function (name, payload) { if (name === 'previewPosition') window.positions.push(payload); };
window.call = function (tag, name, body) {
  window.webkit.messageHandlers[name].postMessage(body).then(
    function (value) { window.results[tag] = {ok: true, value: value === undefined ? null : value}; },
    function (error) { window.results[tag] = {error: String(error && error.message || error)}; });
};
</script></body></html>)";

class LibraryPreviewPage : public BridgePage {
 protected:
  void SetUp() override {
    BridgePage::SetUp();
    sound = folder.path() + "/Kick Deep.wav";
    // 3 * 44100 = 132300 frames at 44100 Hz last three seconds, the same duration the row below
    // states.
    AudioFixtures::write(sound, AudioFixtures::testSignal(2, 3 * 44100), 44100);
    database->addFolder("sounds", folder.path());
    LibraryDatabase::Row row;
    row.path = sound;
    row.name = "Kick Deep.wav";
    row.folderName = "sounds";
    row.format = "WAV";
    row.duration = 3;
    row.metadataLoaded = true;
    database->insert({row});
    openPage(previewPageHTML);
    // A fatal assertion inside openPage only returns from openPage, so the setup has to check for
    // it before going on.
    if (HasFatalFailure()) return;
    PreviewHandlers::startPositionTimer(*bridge);
  }

  // The name doubles as the result's tag and old results are not cleared, so call each name once
  // per page: a second call could return the first one's answer. bodyJS is pasted in as JavaScript
  // source, not quoted as a string.
  json call(const std::string& name, const std::string& bodyJS) {
    evaluate("window.call(" + json(name).dump() + ", " + json(name).dump() + ", " + bodyJS + "); 1");
    json found;
    MainQueue::runUntil(
        [&] {
          // An answer that has not come yet reads as undefined; turning it into null keeps the
          // wait going.
          found = evaluate("window.results[" + json(name).dump() + "] || null");
          return !found.is_null();
        },
        10);
    return found;
  }

  // Waits for a position event that satisfies the test; returns it (null when none came).
  json position(const std::function<bool(const json&)>& wanted) {
    json found;
    MainQueue::runUntil(
        [&] {
          // Looks at the newest event alone, so one that comes and goes between two checks can be
          // missed; wait for a state that lasts.
          json last = evaluate("window.positions.length ? window.positions[window.positions.length - 1] : null");
          if (!last.is_null() && wanted(last)) found = last;
          return !found.is_null();
        },
        10);
    return found;
  }

  std::string sound;
};

TEST_F(LibraryPreviewPage, SearchPreviewFollowThePlayHeadAndStop) {
  json query = call("libraryQuery", R"([{"search": "kic"}])");
  ASSERT_TRUE(query.value("ok", false)) << query.dump();
  ASSERT_EQ(query["value"]["total"], 1);
  std::string path = query["value"]["rows"][0]["path"];
  EXPECT_EQ(path, sound);

  json preview = call("previewFile", json::array({path, true}).dump());
  ASSERT_TRUE(preview.value("ok", false)) << preview.dump();
  EXPECT_NEAR(preview["value"]["duration"].get<double>(), 3.0, 1e-6);

  // Past 0.1 s the play head has moved, not merely been reported at its start.
  json playing = position([](const json& p) { return p["playing"] == true && p["position"].get<double>() > 0.1; });
  ASSERT_FALSE(playing.is_null());
  EXPECT_NEAR(playing["duration"].get<double>(), 3.0, 1e-6);

  json stop = call("stopPreview", "[]");
  EXPECT_EQ(stop, (json{{"ok", true}, {"value", nullptr}}));
  json stopped = position([](const json& p) { return p["playing"] == false; });
  ASSERT_FALSE(stopped.is_null());
  double at = stopped["position"];
  // A head still playing would move on by about 0.3 s here, well beyond the 0.05 s allowed.
  MainQueue::runFor(0.3);
  EXPECT_NEAR(evaluate("window.positions[window.positions.length - 1].position").get<double>(), at, 0.05);
}

}  // namespace
