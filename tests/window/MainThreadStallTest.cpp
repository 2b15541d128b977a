// What a user does that once held the main thread, done through the real window and web view with
// a test page while a stall meter watches the main loop. Each case prints the longest stretch the
// main thread spent away from its loop, split into its own CPU time and its blocking waits, and
// fails when one stretch holds more than 100 ms of either (waits for a core are the machine's load,
// not the application's, and do not count). A start is judged on its waits only: building the
// window and the web view is the main thread's own work.
//
// A case is one row of the table at the end: its name and a function that builds what it needs
// (unmeasured), then hands what the user does to StallRun::measure, which measures until the
// application has answered.
#include "app/ApplicationServices.h"
#include "app/ApplicationStart.h"
#include "bridge/NativeBridge.h"
#include "bridge/library/LibraryUpkeep.h"
#include "bridge/mix/MixHandlers.h"
#include "compose/CompositionStore.h"
#include "compose/MixStore.h"
#include "library/LibraryDatabase.h"
#include "library/LibraryFile.h"
#include "platform/devices/SoundGate.h"
#include "platform/files/FileIO.h"
#include "platform/processes/ChildProcess.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "platform/web/WebViewHost.h"
#include "projects/ProjectStore.h"
#include "sessions/Session.h"
#include "sessions/SessionPrompts.h"
#include "state/RootPolicy.h"
#include "state/SettingsStore.h"
#include "support/JackLockHolder.h"
#include "support/MainThreadStallMeter.h"
#include "support/PageScript.h"
#include "support/TempFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using json = nlohmann::json;

const char* stallPageHTML = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>stalls</title></head><body><script>
window.replies = {};
window.events = {};
window.__tambrelixEvent = function(name, payload) { window.events[name] = (window.events[name] || 0) + 1; };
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
  // The page's answer under tag ({"ok", "value"} or {"error"}), or null while none came. part, a
  // script on the answer r, picks what comes back: a big answer is looked at in the page, as
  // reading it here would hold the main thread the case measures.
  json reply(const std::string& tag, const std::string& part = "r") {
    auto result = PageScript::value(view(), "(function(r) { return JSON.stringify(r === null ? null : (" + part +
                                                ")); })(window.replies[" + json(tag).dump() + "] || null)");
    if (!result || !result->is_string()) return nullptr;
    return json::parse(result->get<std::string>());
  }
  // How many times the page heard the event.
  int heard(const std::string& event) {
    auto result = PageScript::value(view(), "window.events[" + json(event).dump() + "] || 0");
    return result && result->is_number() ? result->get<int>() : 0;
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
  auto& mix = MixHandlers::store(bridge);
  mix.tracks.push_back(clip);
  mix.persist().ignore("the case looks at the session, not at the mix file");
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

// A session of 15,000 compositions (about 27 MB as written): a change, the 3 s check, Save and the
// recovery copy the quit keeps hand the whole session to the session writer.
bool aLargeSessionCheckedAndSaved(StallRun& r) {
  if (!r.start()) return setupFailed("start");
  CompositionStore::Table table;
  for (int i = 0; i < 15000; ++i) {
    TrackComposition composition;
    composition.pitchCents = i;
    composition.fadeCurve = std::vector<double>(80, 0.123456789);
    composition.fxCurve = std::vector<double>(80, 0.987654321);
    table["/sounds/take " + std::to_string(i) + ".wav"] = composition;
  }
  if (!r.bridge().compositionStore().adopt(table, {}, 1e9)) return setupFailed("compositions");
  r.session().adoptWorkspace();
  const std::string file = r.folder.file("Big.tambrelix");
  bool saved = false, settled = false;
  // One user's step a turn of the loop, as they come.
  MainQueue::async([&] { editMix(r.bridge(), 0); });
  MainQueue::async([&] { ApplicationStart::checkDirty(*r.app); });
  MainQueue::async([&] {
    r.session().writeSession(file, true, [&](const FileIO::Failure& failure) {
      saved = !failure;
      MainQueue::async([&] { editMix(r.bridge(), 1); });
      MainQueue::async([&] { ApplicationStart::checkDirty(*r.app); });
      MainQueue::async([&] { r.session().settleRecoverySnapshot(true, [&] { settled = true; }); });
    });
  });
  const bool done = r.measure([&] { return settled; }, 600);
  EXPECT_TRUE(saved);
  auto written = Session::load(file);
  EXPECT_TRUE(written && written->compositions && written->compositions->size() == 15000u);
  return done;
}

// Empty files named "take <i>.wav" in folder, made quickly: the scans list them by name and size.
bool makeTakes(const std::string& folder, int count) {
  if (FileIO::createDirectories(folder)) return false;
  for (int i = 0; i < count; ++i) {
    const std::string path = folder + "/take " + std::to_string(i) + ".wav";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
  }
  return true;
}

// A start while another process holds the lock JACK's clients share: the window and the page
// come up and the device list is answered. The build of the window and the web view is the main
// thread's own work; a blocking wait in it is not.
bool aStartWhileAnotherProcessHoldsJacksLock(StallRun& r) {
  JackLockHolder holder;
  if (!holder.held()) return setupFailed("JACK lock");
  const bool up = r.measureStart();
  const bool loaded = up && MainQueue::runUntil([&] { return r.view().isPageLoaded(); }, 60);
  EXPECT_TRUE(loaded) << "the page did not load";
  holder.release();
  json devices = loaded ? r.answer("devices", "getAudioOutputDevices", json::array(), 60) : json();
  EXPECT_TRUE(devices.value("ok", false)) << devices.dump();
  // Later cases find JACK as it is.
  MainQueue::runUntil([] { return !SoundGate::isStuck(SoundGate::System::jack); }, 60);
  return loaded;
}

// "scanFolder" of a 50,000-file project: the whole answer reaches the page without holding the
// main thread.
bool scanFolderOfABigProject(StallRun& r) {
  if (!r.start()) return setupFailed("start");
  auto& projects = r.bridge().projectStore();
  projects.rootOverride = r.folder.file("Projects");
  if (FileIO::createDirectories(*projects.rootOverride)) return setupFailed("projects folder");
  auto project = projects.createProject("Big", std::nullopt);
  if (!project) return setupFailed("project");
  const int files = 50000;
  if (!makeTakes(project->path, files)) return setupFailed("files");
  r.send("scan", "scanFolder", json::array({project->path}));
  json answer;
  const bool answered = r.measure(
      [&] {
        answer = r.reply("scan", "{ok: r.ok, files: r.ok && r.value.length, error: r.error}");
        return !answer.is_null();
      },
      300);
  EXPECT_EQ(answer.value("files", 0), files) << answer.dump();
  return answered;
}

// "renameFile" and "libraryQuery" sent while a big library scan writes its batches: neither
// waits on the library's queue on the main thread. 200,000 files keep the row near a minute here.
bool renameAndQueryDuringABigScan(StallRun& r) {
  if (!r.start()) return setupFailed("start");
  const std::string scanned = r.folder.file("Library");
  if (!makeTakes(scanned, 200000)) return setupFailed("files");
  if (!r.bridge().library().addFolder("Library", scanned)) return setupFailed("library folder");
  r.bridge().allowedRoots().add(scanned);
  r.send("scan", "rescanLibraryFolder", json::array({scanned}));
  // The scan has written its first batches and goes on.
  int round = 0;
  const bool writing = MainQueue::runUntil(
      [&] {
        auto counts = r.answer("counts" + std::to_string(round++), "libraryFolderCounts", json::array(), 60);
        return counts["value"]["byFolder"].value("Library", 0) > 0;
      },
      120);
  if (!writing || !r.reply("scan").is_null()) return setupFailed("the scan ended before the messages");
  r.send("rename", "renameFile", json::array({scanned + "/take 7.wav", "renamed"}));
  r.send("query", "libraryQuery", json::array({{{"search", "take 1"}}}));
  json renamed, queried;
  const bool answered = r.measure(
      [&] {
        renamed = r.reply("rename");
        queried = r.reply("query", "{ok: r.ok, rows: r.ok && r.value.rows.length, error: r.error}");
        return !renamed.is_null() && !queried.is_null();
      },
      300);
  EXPECT_TRUE(renamed.value("ok", false) && renamed["value"].value("ok", false)) << renamed.dump();
  EXPECT_GT(queried.value("rows", 0), 0) << queried.dump();
  EXPECT_TRUE(FileIO::exists(scanned + "/renamed.wav"));
  // The scan's end is not measured: the case ends with it, so nothing outlives the services.
  MainQueue::runUntil([&] { return !r.reply("scan").is_null(); }, 600);
  return answered;
}

// The window goes to the background and comes back, as a user switching applications does.
void sendFocus(GtkWidget* window, bool in) {
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->focus_change.send_event = TRUE;
  event->focus_change.in = in;
  gtk_widget_send_focus_change(window, event);
  gdk_event_free(event);
}

// 2,000 library folders on a volume that is gone, and the window activated again and again: the
// disk is looked at off the main thread and the findings applied on it.
bool activationsWithManyOfflineFolders(StallRun& r) {
  if (!r.start()) return setupFailed("start");
  const std::string volume = "/media/tambrelix-gone/";
  for (int i = 0; i < 2000; ++i) {
    const std::string name = "Gone " + std::to_string(i);
    if (!r.bridge().library().addFolder(name, volume + name)) return setupFailed("library folder");
  }
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(r.view().nativeWidget()));
  if (!GTK_IS_WINDOW(window)) return setupFailed("window");
  const int activations = 6;
  int sent = 0;
  auto switches = MainQueue::repeating(0.3, [&] {
    if (sent >= activations) return;
    sendFocus(window, false);
    sendFocus(window, true);
    ++sent;
  });
  auto& upkeep = LibraryUpkeep::state(r.bridge());
  // A volume slow to say it is gone, as a missing network share is (0.4 s a check of all the
  // folders): a check made on the main thread shows.
  upkeep.rootStatus = [](const std::string& path) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return RootPolicy::status(path);
  };
  const bool done = r.measure(
      [&] { return sent >= activations && r.heard("appActivated") >= activations && !upkeep.recheckRunning; }, 120);
  switches->cancel();
  size_t gone = 0;
  for (const auto& path : upkeep.offlineFolderPaths)
    if (path.rfind(volume, 0) == 0) ++gone;
  EXPECT_EQ(gone, 2000u);
  return done;
}

struct StallCase {
  const char* name;
  std::function<bool(StallRun&)> run;
  // A start builds the window and the web view on the main thread: its own CPU there is printed,
  // not judged; its blocking waits are.
  bool judgeOwnCpu = true;
};

const StallCase stallCases[] = {
    {"a start while another process holds JACK's lock", aStartWhileAnotherProcessHoldsJacksLock, false},
    {"\"scanFolder\" of a 50,000-file project", scanFolderOfABigProject},
    {"\"renameFile\" and \"libraryQuery\" during a 200,000-file scan", renameAndQueryDuringABigScan},
    {"activations with 2,000 offline library folders", activationsWithManyOfflineFolders},
    {"a dirty session during a scan", dirtySessionDuringAScan},
    {"\"previewFile\" of a two-hour compressed file", previewOfATwoHourCompressedFile},
    {"the first autosave over a big old Default Session", firstAutosaveOverABigOldSession},
    {"the check and Save of a session of 15,000 compositions", aLargeSessionCheckedAndSaved},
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
    if (c.judgeOwnCpu) {
      EXPECT_LE(worst.mostCpu.ownCpu, stallLimitSeconds) << MainThreadStallMeter::describe(worst.mostCpu);
    }
    EXPECT_LE(worst.mostBlocked.blocked(), stallLimitSeconds) << MainThreadStallMeter::describe(worst.mostBlocked);
    stallRun.reset();
    MainQueue::runFor(0.2);
  }
}

}  // namespace
