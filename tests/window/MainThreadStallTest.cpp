// What a user does that once held the main thread, done through the real window and web view with
// a test page while a stall meter watches the main loop. Each case prints the longest stretch the
// main thread spent away from its loop, split into its own CPU time and its blocking waits, and
// fails when one stretch holds more than 100 ms of either (waits for a core are the machine's load,
// not the application's, and do not count).
//
// A case is one row of the table at the end: its name and a function that builds what it needs
// (unmeasured), then hands what the user does to StallRun::measure, which measures until the
// application has answered.
#include "app/ApplicationServices.h"
#include "app/ApplicationStart.h"
#include "bridge/NativeBridge.h"
#include "bridge/mix/MixHandlers.h"
#include "compose/MixStore.h"
#include "library/LibraryDatabase.h"
#include "library/LibraryFile.h"
#include "platform/files/FileIO.h"
#include "platform/processes/ChildProcess.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "platform/web/WebViewHost.h"
#include "sessions/Session.h"
#include "sessions/SessionPrompts.h"
#include "state/SettingsStore.h"
#include "support/MainThreadStallMeter.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace {

using json = nlohmann::json;

const char* stallPageHTML = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>stalls</title></head><body><script>
window.replies = {};
window.__tambrelixEvent = function(name, payload) {};
window.send = function(tag, name, body) {
  window.webkit.messageHandlers[name].postMessage(body).then(
    function(value) { window.replies[tag] = {ok: true, value: value === undefined ? null : value}; },
    function(error) { window.replies[tag] = {error: String(error && error.message || error)}; });
};
</script></body></html>)";

constexpr double stallLimitSeconds = 0.1;

// Nothing is asked: the cases never replace unsaved work.
struct QuietPrompts : SessionPrompts {
  Answer askToSaveChanges(const std::optional<std::string>&) override { return Answer::dontSave; }
  std::optional<std::string> chooseSaveLocation() override { return std::nullopt; }
  void reportSaveFailure(const std::string&, const std::string&) override {}
  void reportLoadFailure(const std::string&, const std::string& error) override { lastFailure = error; }
  std::string lastFailure;
  void notice(const std::string&) override {}
};

// One case's application in its real window, with its own services and files.
class StallRun {
 public:
  explicit StallRun(MainThreadStallMeter& meter) : meter_(meter) {}
  // Work the case left on the pool (a scan's metadata sweep) reads the services: it ends first.
  ~StallRun() {
    app.reset();
    MainQueue::runUntil([] { return GlobalQueue::waitUntilIdle(0.01); }, 120);
    MainQueue::runFor(0.05);
  }

  // Starts the application; adjust changes the launch options first. False when the window or the
  // page did not come up.
  bool start(const std::function<void(ApplicationStart::LaunchOptions&)>& adjust = {}) {
    folder.write("index.html", stallPageHTML);
    ApplicationStart::LaunchOptions options;
    options.services = &services;
    options.pageFile = folder.file("index.html");
    options.ask = [](const std::string&, const std::string&, const std::vector<std::string>&) { return 1; };
    options.endLoop = [] {};
    options.sessionPrompts = prompts;
    options.sessionPlaces =
        SessionLifecycle::Places{folder.file("recovery.tambrelix"), folder.file("template.tambrelix")};
    if (adjust) adjust(options);
    std::string error;
    app = ApplicationStart::build(std::move(options), &error);
    EXPECT_TRUE(app) << error;
    return app && MainQueue::runUntil([&] { return view().isUIAlive() && view().isWindowShown(); }, 60);
  }

  WebViewHost& view() { return ApplicationStart::webView(*app); }
  NativeBridge& bridge() { return ApplicationStart::bridge(*app); }
  SessionLifecycle& session() { return ApplicationStart::session(*app); }

  // The page sends a message; its answer lands under tag.
  void send(const std::string& tag, const std::string& name, const json& body) {
    view().evaluateScript("window.send(" + json(tag).dump() + ", " + json(name).dump() + ", " + body.dump() + ")");
  }
  // The page's answer under tag, or null while none came.
  json reply(const std::string& tag) {
    std::optional<json> result;
    bool done = false;
    view().evaluate("JSON.stringify(window.replies[" + json(tag).dump() + "] || null)", [&](std::optional<json> value) {
      result = std::move(value);
      done = true;
    });
    MainQueue::runUntil([&] { return done; }, 10);
    if (!result || !result->is_string()) return nullptr;
    return json::parse(result->get<std::string>());
  }
  // Sends and waits for the answer, the loop running meanwhile.
  json answer(const std::string& tag, const std::string& name, const json& body, double seconds) {
    send(tag, name, body);
    json found;
    MainQueue::runUntil(
        [&] {
          found = reply(tag);
          return !found.is_null();
        },
        seconds);
    return found;
  }

  // Measures the start itself, from before the application is built until its window and page are
  // up: the build runs on the main thread away from the loop, so its whole length is one stretch.
  bool measureStart(const std::function<void(ApplicationStart::LaunchOptions&)>& adjust = {}) {
    meter_.reset();
    const bool up = start(adjust);
    worst = meter_.worst();
    return up;
  }

  // Measures from here until done() holds (false when it never did within seconds).
  bool measure(const std::function<bool()>& done, double seconds) {
    meter_.reset();
    const bool held = MainQueue::runUntil(done, seconds);
    worst = meter_.worst();
    return held;
  }

  TempFolder folder;
  std::shared_ptr<QuietPrompts> prompts = std::make_shared<QuietPrompts>();
  ApplicationServices services;
  std::shared_ptr<ApplicationStart::Application> app;
  MainThreadStallMeter::Worst worst;

 private:
  MainThreadStallMeter& meter_;
};

// An in-memory edit the session file keeps and nothing else writes: a clip in the mix.
void editMix(NativeBridge& bridge, int n) {
  MixTrack clip;
  clip.id = "stall-" + std::to_string(n);
  clip.path = "/sounds/clip" + std::to_string(n) + ".wav";
  clip.displayName = "clip" + std::to_string(n) + ".wav";
  clip.trimEnd = clip.sourceDuration = 1;
  MixHandlers::store(bridge).tracks.push_back(clip);
}

// A case's setup that did not go as planned.
bool setupFailed(const std::string& step) {
  ADD_FAILURE() << "setup: " << step;
  return false;
}

// A mono 16-bit WAV of a few samples.
std::string tinyWav() {
  std::string bytes = "RIFF";
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(char((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](uint16_t v) {
    bytes.push_back(char(v & 0xff));
    bytes.push_back(char(v >> 8));
  };
  const uint32_t samples = 64;
  u32(36 + samples * 2);
  bytes += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(44100);
  u32(44100 * 2);
  u16(2);
  u16(16);
  bytes += "data";
  u32(samples * 2);
  bytes.append(samples * 2, '\0');
  return bytes;
}

// Runs a program to its end; true when it ended well.
bool runProgram(const std::string& path, const std::vector<std::string>& arguments) {
  ChildProcess child;
  std::string error;
  if (!child.start(path, arguments, &error)) return false;
  child.collectOutput();
  return child.exitStatus() == 0;
}

// The session stays dirty and changes while a library scan writes: the 3 s check keeps the
// recovery copy, whose write and sync must not wait on the main thread.
bool dirtySessionDuringAScan(StallRun& r) {
  if (!r.start()) return setupFailed("start");
  const std::string scanned = r.folder.file("Scanned");
  if (FileIO::createDirectories(scanned)) return setupFailed("folder");
  const std::string wav = tinyWav();
  for (int i = 0; i < 20000; ++i) {
    std::ofstream out(scanned + "/take " + std::to_string(i) + ".wav", std::ios::binary);
    out << wav;
    if (!out) return setupFailed("files");
  }
  if (!r.bridge().library().addFolder("Scanned", scanned)) return setupFailed("library folder");
  r.bridge().allowedRoots().add(scanned);
  editMix(r.bridge(), 0);
  ApplicationStart::checkDirty(*r.app);
  int edits = 1;
  auto ticks = MainQueue::repeating(0.5, [&] {
    editMix(r.bridge(), edits++);
    ApplicationStart::checkDirty(*r.app);
  });
  r.send("scan", "rescanLibraryFolder", json::array({scanned}));
  const bool scanned_ = r.measure([&] { return edits >= 6 && !r.reply("scan").is_null(); }, 300);
  ticks->cancel();
  auto recovery = Session::load(r.folder.file("recovery.tambrelix"));
  EXPECT_TRUE(recovery && recovery->mixTracks && !recovery->mixTracks->empty());
  return scanned_;
}

// "previewFile" of a two-hour compressed file: the file opens off the main thread and the page is
// answered when it is ready.
bool previewOfATwoHourCompressedFile(StallRun& r) {
  const std::string minute = r.folder.file("minute.m4a");
  const std::string twoHours = r.folder.file("Sounds/two hours.m4a");
  if (FileIO::createDirectories(r.folder.file("Sounds"))) return setupFailed("folder");
  // A minute of AAC, repeated without encoding it again.
  if (!runProgram("/usr/bin/ffmpeg",
                  {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=60",
                   "-c:a", "aac", "-b:a", "24k", minute}) ||
      !runProgram("/usr/bin/ffmpeg",
                  {"-loglevel", "error", "-y", "-stream_loop", "119", "-i", minute, "-c", "copy", twoHours}))
    return setupFailed("ffmpeg");
  if (!r.start()) return setupFailed("start");
  r.bridge().allowedRoots().add(r.folder.file("Sounds"));
  r.send("preview", "previewFile", json::array({twoHours, false}));
  json answer;
  const bool answered = r.measure(
      [&] {
        answer = r.reply("preview");
        return !answer.is_null();
      },
      300);
  EXPECT_NEAR(answer["value"].value("duration", 0.0), 7200.0, 1.0) << answer.dump();
  return answered;
}

// The first autosave of a run over a large Default Session written by an older version (file
// records): the copy kept of it, the write and the syncs stay off the main thread.
bool firstAutosaveOverABigOldSession(StallRun& r) {
  if (!r.start()) return setupFailed("start");
  const std::string templateFile = r.folder.file("template.tambrelix");
  Session old;
  LibraryFile record;
  record.name = "take.wav";
  record.path = "/sounds/" + std::string(160, 'x') + "/take.wav";
  record.folderName = "sounds";
  record.format = "WAV";
  old.files.assign(120000, record.toJson());
  auto bytes = old.encoded();
  if (!bytes || FileIO::writeAtomically(templateFile, *bytes)) return setupFailed("old session file");
  auto& store = r.bridge().settingsStore();
  auto settings = store.settings();
  settings.templateSessionPath = templateFile;
  if (store.update(settings)) return setupFailed("settings");
  if (!r.session().loadSession(templateFile) || !r.session().isDefaultSessionMode())
    return setupFailed("Default Session: " + r.prompts->lastFailure);
  editMix(r.bridge(), 0);
  auto kept = [&] {
    for (const auto& name : FileIO::list(r.folder.path()).value_or(std::vector<std::string>{}))
      if (name.rfind("template.tambrelix.bak-", 0) == 0) return true;
    return false;
  };
  const bool saved =
      r.measure([&] { return kept() && FileIO::size(templateFile).value_or(0) < int64_t(bytes->size()) / 10; }, 120);
  auto written = Session::load(templateFile);
  EXPECT_TRUE(written && written->mixTracks && written->mixTracks->size() == 1u);
  return saved;
}

struct StallCase {
  const char* name;
  std::function<bool(StallRun&)> run;
};

const StallCase stallCases[] = {
    {"a dirty session during a scan", dirtySessionDuringAScan},
    {"\"previewFile\" of a two-hour compressed file", previewOfATwoHourCompressedFile},
    {"the first autosave over a big old Default Session", firstAutosaveOverABigOldSession},
};

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

TEST(MainThreadStall, NoCaseHoldsTheMainThread) {
  if (!std::getenv("TAMBRELIX_TIMING_TESTS")) GTEST_SKIP() << "runs as the timing entry";
  std::string error;
  ASSERT_TRUE(WebViewHost::initializeToolkit(&error)) << error;
  MainThreadStallMeter meter;
  const char* only = std::getenv("TAMBRELIX_STALL_CASE");
  for (const auto& c : stallCases) {
    if (only && std::string(c.name).find(only) == std::string::npos) continue;
    SCOPED_TRACE(c.name);
    auto stallRun = std::make_unique<StallRun>(meter);
    const bool done = c.run(*stallRun);
    EXPECT_TRUE(done) << "the case did not finish";
    const auto& worst = stallRun->worst;
    std::printf("[stall] %s (load %s)\n  longest:      %s\n  most CPU:     %s\n  most blocked: %s\n", c.name,
                loadAverage().c_str(), MainThreadStallMeter::describe(worst.longest).c_str(),
                MainThreadStallMeter::describe(worst.mostCpu).c_str(),
                MainThreadStallMeter::describe(worst.mostBlocked).c_str());
    std::fflush(stdout);
    EXPECT_LE(worst.mostCpu.ownCpu, stallLimitSeconds) << MainThreadStallMeter::describe(worst.mostCpu);
    EXPECT_LE(worst.mostBlocked.blocked(), stallLimitSeconds) << MainThreadStallMeter::describe(worst.mostBlocked);
    stallRun.reset();
    MainQueue::runFor(0.2);
  }
}

}  // namespace
