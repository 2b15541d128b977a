// The whole application as a user starts it (the real launch, with MIDI, the menu-bar card, the
// instance guard and the update check on) in its real window and web view with a test page, driven
// through what once held the main thread. The main-thread guard is on: a case fails when a step
// that must never run on the main thread was reached there. That count is the verdict, as no
// machine's load can move it. A stall meter prints each case's longest stretches away from the
// main loop (own CPU, blocked) and its total time: those figures are judged on a quiet machine and
// gate nothing here.
//
// A case is one row of the table at the end: its name and a function that builds what it needs,
// starts the application and hands what the user does to StallRun::measure. Sizes are small by
// default, so the entry takes a few minutes on two cores; TAMBRELIX_STALL_SCALE=bench gives the
// sizes of the biggest user data the application meets (bench/MainThreadBench runs it so).
// TAMBRELIX_STALL_CASE=<part of a case's name> runs the matching cases only. A case that breaks
// what every JACK client of the user shares runs in a process of this program under a /dev/shm of
// its own (PrivateShmChild). Each case prints, beside its figures, an outside program timed over
// its own data in the same run.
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
#include "platform/files/Folders.h"
#include "platform/files/StoreWriter.h"
#include "platform/processes/ChildProcess.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "platform/queues/MainThreadGuard.h"
#include "platform/web/WebViewHost.h"
#include "projects/ProjectStore.h"
#include "sessions/Session.h"
#include "sessions/SessionPrompts.h"
#include "shell/InstanceGuard.h"
#include "state/RootPolicy.h"
#include "state/SettingsStore.h"
#include "support/JackLockHolder.h"
#include "support/JackMetadataHolder.h"
#include "support/MainThreadStallMeter.h"
#include "support/PageScript.h"
#include "support/PrivateShmChild.h"
#include "support/TempFolder.h"
#include "support/TestChild.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace {

using json = nlohmann::json;

// How much data each case makes.
struct Sizes {
  int compositionsLarge;  // compositions in the larger session
  int compositionsSmall;
  int missingFolders;   // folders of an old Default Session that are gone
  int realFolders;      // folders of a session opened from the menu
  int libraryFiles;     // files of a library scan that runs while the page sends messages
  int projectFiles;     // files of the project "scanFolder" lists
  int offlineFolders;   // library folders on a volume that is gone
  int dirtyScanFiles;   // files scanned while the session stays dirty
  int oldSessionFiles;  // file records of an old Default Session
  int mixClips;         // clips in the mix
};

bool benchScale() {
  const char* scale = std::getenv("TAMBRELIX_STALL_SCALE");
  return scale && std::string(scale) == "bench";
}

const Sizes& sizes() {
  static const Sizes bench{50000, 15000, 500000, 5000, 200000, 50000, 2000, 20000, 120000, 30000};
  static const Sizes small{1000, 300, 5000, 200, 5000, 2000, 200, 2000, 5000, 300};
  return benchScale() ? bench : small;
}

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

// Unsaved work is kept when asked (Save), and a "Save As" goes to the folder the case names.
struct QuietPrompts : SessionPrompts {
  Answer askToSaveChanges(const std::optional<std::string>&) override { return Answer::save; }
  std::optional<std::string> chooseSaveLocation() override { return saveAs; }
  void reportSaveFailure(const std::string&, const std::string& error) override { lastFailure = error; }
  void reportLoadFailure(const std::string&, const std::string& error) override { lastFailure = error; }
  void notice(const std::string&) override {}
  std::optional<std::string> saveAs;
  std::string lastFailure;
};

// A case's own setup step on the main thread (making files, changing a store directly): what the
// test does is not the application's and is not counted.
using Setup = MainThreadGuard::Allowed;

// The user's folders of one case (data, settings, cache), so every case starts as a fresh user
// would and the instance guard, the library and the settings are the case's own.
class CaseHome {
 public:
  CaseHome() {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      if (const char* old = std::getenv(name)) saved_[name] = old;
      const std::string path = folder_.file(name);
      std::filesystem::create_directories(path);
      setenv(name, path.c_str(), 1);
    }
  }
  ~CaseHome() {
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  CaseHome(const CaseHome&) = delete;
  CaseHome& operator=(const CaseHome&) = delete;

 private:
  TempFolder folder_;
  std::map<std::string, std::string> saved_;
};

// One case's application in its real window, with its own services and files.
class StallRun {
 public:
  explicit StallRun(MainThreadStallMeter& meter) : meter_(meter) {}
  // Work the case left on the pool (a scan's metadata sweep) reads the services: it ends first.
  ~StallRun() {
    app.reset();
    guard.owner.reset();
    MainQueue::runUntil([] { return GlobalQueue::waitUntilIdle(0.01) && StoreWriter::shared().idle(); }, 120);
    MainQueue::runFor(0.05);
    // The next case sets its settings up at once, before its own launch.
    StoreWriter::shared().setRunners({}, {});
  }

  // The real launch: settings as adjust leaves them (a new session unless it says otherwise), the
  // instance guard, the recovery question and the start-up choice, then the window and the page,
  // with MIDI, the menu-bar card and the update check on. False when the window did not come up.
  bool start(const std::function<void(AppSettings&)>& adjust = {}, std::vector<std::string> openFiles = {}) {
    folder.write("index.html", stallPageHTML);
    {
      SettingsStore store;
      auto settings = store.settings();
      settings.startupBehavior = "new";
      if (adjust) adjust(settings);
      if (store.update(settings)) return setupFailed("settings");
      store.flushBackup();
    }
    MainThreadGuard::reset();
    // The case's own settings, written and synced above, are not the start's.
    if (measuringStart_) meter_.reset();
    InstanceGuard::LaunchOptions guardOptions;
    guardOptions.workingFolder = folder.path();
    guard = InstanceGuard::enforceAtLaunch({"tambrelix"}, {}, guardOptions);
    if (!guard.owner) return setupFailed("instance guard: " + guard.notice);
    ApplicationStart::LaunchOptions options;
    options.services = &services;
    options.pageFile = folder.file("index.html");
    options.ask = [this](const std::string& message, const std::string&, const std::vector<std::string>& buttons) {
      questions.push_back(message);
      for (const auto& wanted : answers) {
        auto found = std::find(buttons.begin(), buttons.end(), wanted);
        if (found != buttons.end()) return int(found - buttons.begin());
      }
      return 0;
    };
    options.endLoop = [this] { quit = true; };
    options.sessionPrompts = prompts;
    options.openFiles = std::move(openFiles);
    options.startShellServices = true;
    // As the application's own start does: stores write off the main thread from here on.
    StoreWriter::shared().runInBackground();
    std::string error;
    app = ApplicationStart::launch(std::move(options), &error);
    EXPECT_TRUE(app) << error;
    // The launch ends by showing the window, so nothing could be clicked while it ran: its stretch,
    // the toolkit's and the web engine's own start, is printed apart from what the window then does.
    if (measuringStart_) {
      beforeWindow = meter_.worst().longest;
      meter_.reset();
    }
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
  json answer(const std::string& tag, const std::string& name, const json& body, double seconds,
              const std::string& part = "r") {
    send(tag, name, body);
    json found;
    MainQueue::runUntil(
        [&] {
          found = reply(tag, part);
          return !found.is_null();
        },
        seconds);
    return found;
  }

  // The page sends the message as the user's step, measured until its answer comes (picked by
  // part, as in reply); null when none came within seconds.
  json measureAnswer(const std::string& tag, const std::string& name, const json& body, double seconds,
                     const std::string& part = "r") {
    json found;
    measure(
        [&] {
          found = reply(tag, part);
          return !found.is_null();
        },
        seconds, [&] { send(tag, name, body); });
    return found;
  }

  // Measures the start itself, from before the application is built until its window is up: the
  // build runs on the main thread away from the loop, so its whole length is one stretch.
  bool measureStart(const std::function<void(AppSettings&)>& adjust = {}, std::vector<std::string> openFiles = {}) {
    measuringStart_ = true;
    const bool up = start(adjust, std::move(openFiles));
    measuringStart_ = false;
    keepWorst(meter_.worst());
    return up;
  }

  // Measures from here until done() holds (false when it never did within seconds); act, the
  // user's step, runs first and is measured with it.
  bool measure(const std::function<bool()>& done, double seconds, const std::function<void()>& act = {}) {
    meter_.reset();
    if (act) act();
    const bool held = MainQueue::runUntil(done, seconds);
    keepWorst(meter_.worst());
    return held;
  }

  CaseHome home;  // first: the services below read the user's folders
  TempFolder folder;
  std::shared_ptr<QuietPrompts> prompts = std::make_shared<QuietPrompts>();
  ApplicationServices services;
  InstanceGuard::Launch guard;
  std::shared_ptr<ApplicationStart::Application> app;
  std::vector<std::string> questions;
  // The first of these a question offers is the answer.
  std::vector<std::string> answers = {"Save", "Discard"};
  bool quit = false;
  // The worst stretches of every measured step of the case.
  MainThreadStallMeter::Worst worst;
  // What the case found that the guard cannot see: the main thread waiting on a stopped server.
  std::vector<std::string> findings;
  void found(bool held, const std::string& finding) {
    if (!held) findings.push_back(finding);
  }
  // The tag of the page's "rescanLibraryFolder" that a case waits for.
  std::string scanTag = "scan";
  // The case ran in a process of its own, which printed its figures.
  bool measuredElsewhere = false;
  // The measured start's launch, before its window showed.
  std::optional<MainThreadStallMeter::Stretch> beforeWindow;
  // Outside programs timed over the case's own data in the same run, printed beside its figures.
  std::vector<std::string> references;
  void reference(const std::string& what, const std::string& program, const std::vector<std::string>& arguments) {
    Setup setup("an outside reference");
    if (!FileIO::isRegularFile(program)) {
      references.push_back(what + ": none (no " + program + ")");
      return;
    }
    ChildProcess child;
    std::string error;
    const auto began = std::chrono::steady_clock::now();
    if (!child.start(program, arguments, &error)) {
      references.push_back(what + ": none (" + error + ")");
      return;
    }
    child.collectOutput();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    char figure[48];
    std::snprintf(figure, sizeof figure, "%.3f s%s", took, child.exitStatus() == 0 ? "" : " (it failed)");
    references.push_back(what + ": " + figure);
  }

  static bool setupFailed(const std::string& step) {
    ADD_FAILURE() << "setup: " << step;
    return false;
  }

 private:
  void keepWorst(const MainThreadStallMeter::Worst& step) {
    if (step.longest.seconds > worst.longest.seconds) worst.longest = step.longest;
    if (step.mostCpu.ownCpu > worst.mostCpu.ownCpu) worst.mostCpu = step.mostCpu;
    if (step.mostBlocked.blocked() > worst.mostBlocked.blocked()) worst.mostBlocked = step.mostBlocked;
  }

  MainThreadStallMeter& meter_;
  bool measuringStart_ = false;
};

bool setupFailed(const std::string& step) { return StallRun::setupFailed(step); }

// An in-memory edit the session file keeps and nothing else writes: a clip in the mix.
MixTrack clipNumber(int n) {
  MixTrack clip;
  clip.id = "stall-" + std::to_string(n);
  clip.path = "/sounds/clip" + std::to_string(n) + ".wav";
  clip.displayName = "clip" + std::to_string(n) + ".wav";
  clip.trimEnd = clip.sourceDuration = 1;
  return clip;
}
void editMix(NativeBridge& bridge, int n) {
  MixHandlers::store(bridge).append(clipNumber(n)).ignore("the case looks at the session, not at the mix file");
}

// A mono 16-bit WAV of a few samples.
std::string tinyWav(uint32_t samples = 64) {
  std::string bytes = "RIFF";
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(char((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](uint16_t v) {
    bytes.push_back(char(v & 0xff));
    bytes.push_back(char(v >> 8));
  };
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

std::filesystem::file_time_type writtenAt(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::last_write_time(path, ignored);
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A sound of a second the page can preview, in a folder the page may read.
std::string aSecondOfSound(StallRun& r) {
  const std::string sounds = r.folder.file("Sounds");
  std::filesystem::create_directories(sounds);
  const std::string path = r.folder.write("Sounds/tone.wav", tinyWav(44100));
  r.bridge().allowedRoots().add(sounds);
  return path;
}

// Outside references, each over the data of the case that names it.
void jsonReadReference(StallRun& r, const std::string& file) {
  char size[32];
  std::snprintf(size, sizeof size, "%.1f MB", double(FileIO::size(file).value_or(0)) / 1e6);
  r.reference(std::string("python3 json.load of the same session file (") + size + ")", "/usr/bin/python3",
              {"-c", "import json, sys; json.load(open(sys.argv[1], 'rb'))", file});
}
void findReference(StallRun& r, const std::string& tree) {
  r.reference("find, with a stat of each entry, over the same folder", "/usr/bin/find",
              {tree, "-printf", "%s %T@ %p\n"});
}
// A file of the answer's size (as the page measured it) read through a pipe, as a big answer
// crosses to the web process.
void pipeReference(StallRun& r, const json& answer) {
  const int64_t bytes = answer.contains("bytes") && answer["bytes"].is_number() ? answer["bytes"].get<int64_t>() : 0;
  std::string file;
  {
    Setup setup("a file of the answer's size");
    file = r.folder.write("answer-sized", std::string(size_t(std::max<int64_t>(bytes, 0)), 'x'));
  }
  char size[32];
  std::snprintf(size, sizeof size, "%.1f MB", double(bytes) / 1e6);
  r.reference(std::string("cat of a file of the answer's size (") + size + ") through a pipe", "/usr/bin/cat", {file});
}
// The sound system's own lister, once the system answers.
void listerReference(StallRun& r, const std::string& system) {
  if (system == "jack")
    r.reference("jack_lsp listing JACK's ports", "/usr/bin/jack_lsp", {});
  else if (system == "pulse")
    r.reference("pactl listing PulseAudio's outputs", "/usr/bin/pactl", {"list", "short", "sinks"});
  else
    r.reference("aplay listing ALSA's devices", "/usr/bin/aplay", {"-l"});
}

// Set in the process a case starts of this program under a /dev/shm of its own: the case runs
// there.
constexpr const char* privateShmVariable = "TAMBRELIX_STALL_PRIVATE_SHM";

bool underPrivateShm() { return std::getenv(privateShmVariable) != nullptr; }

// The JACK and PulseAudio servers of this process, each on an address of its own, so a case can
// stop one without touching the user's or another test's. Each ends with this process, however
// it ends (SIGTERM at its death, which lets a server remove its sockets and shared memory). The application reaches
// them through JACK_DEFAULT_SERVER and PULSE_SERVER; with neither program installed the cases that need them skip.
class SoundServers {
 public:
  SoundServers() {
    const std::string& name = jackName_;
    std::string error;
    serversBefore_ = jackServers();
    registryBefore_ = FileIO::exists(jackRegistry);
    databaseBefore_ = FileIO::exists(jackDatabase());
    if (FileIO::isRegularFile("/usr/bin/jackd") &&
        jack_.start("/usr/bin/setpriv",
                    {"--pdeathsig", "TERM", "--", "/usr/bin/jackd", "-n", name, "--no-realtime", "-d", "dummy", "-r",
                     "48000", "-p", "256"},
                    &error) &&
        runProgram("/usr/bin/jack_wait", {"-s", name, "-w", "-t", "20"})) {
      setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
      jackUp_ = true;
    }
    const std::string socket = pulseFolder_.file("native");
    // Off the session bus, whose one PulseAudio name another test process's server may hold.
    if (FileIO::isRegularFile("/usr/bin/pulseaudio") &&
        pulse_.start("/usr/bin/setpriv",
                     {"--pdeathsig", "TERM", "--", "/usr/bin/env", "HOME=" + pulseFolder_.path(),
                      "XDG_RUNTIME_DIR=" + pulseFolder_.path(),
                      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + pulseFolder_.file("no-bus"), "/usr/bin/pulseaudio", "-n",
                      "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes", "-L",
                      "module-null-sink", "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"},
                     &error)) {
      const std::string server = "unix:" + socket;
      pulseUp_ = MainQueue::runUntil([&] { return runProgram("/usr/bin/pactl", {"--server=" + server, "info"}); }, 20);
      if (pulseUp_) setenv("PULSE_SERVER", server.c_str(), 1);
    }
  }
  // Each server ends by SIGTERM, so it removes its sockets and shared memory. Under a /dev/shm of
  // its own nothing a server leaves there outlives this process: it ends at once, even one stuck
  // on a lock no one gives back.
  ~SoundServers() {
    for (ChildProcess* server : {&jack_, &pulse_}) {
      if (server->pid() <= 0) continue;
      resume(server->pid());
      if (underPrivateShm())
        server->kill();
      else
        server->terminate();
      MainQueue::runUntil([&] { return !server->isRunning(); }, 20);
    }
    // JACK keeps its shared-memory registry, and its clients their metadata store, after the
    // server ends: those made while ours ran go too.
    // Not while a JACK server that came after ours runs (another entry's, side by side with this
    // one): it keeps its place in both.
    if (jack_.pid() > 0 && !jack_.isRunning() && jackServers() == serversBefore_) {
      if (!registryBefore_) std::remove(jackRegistry);
      std::error_code ignored;
      if (!databaseBefore_) std::filesystem::remove_all(jackDatabase(), ignored);
    }
    // A client's semaphore outlives it when the client dies (a case kills one): those of our
    // server, named after it alone, go once it ended.
    if (jack_.pid() > 0 && !jack_.isRunning()) {
      const std::string semaphores = "jack_sem." + std::to_string(getuid()) + "_" + jackName_ + "_";
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        if (entry.path().filename().string().starts_with(semaphores)) std::filesystem::remove(entry.path(), error);
      }
    }
  }

  bool jackUp() const { return jackUp_; }
  bool pulseUp() const { return pulseUp_; }
  pid_t jackd() const { return jackUp_ ? jack_.pid() : -1; }
  pid_t pulseaudio() const { return pulseUp_ ? pulse_.pid() : -1; }

  static void resume(pid_t pid) {
    if (pid > 0) ::kill(pid, SIGCONT);
  }

  // The process ids of the JACK servers running now.
  static std::set<std::string> jackServers() {
    std::set<std::string> servers;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      std::ifstream comm(entry.path() / "comm");
      std::string name;
      if (comm && std::getline(comm, name) && (name == "jackd" || name == "jackdbus"))
        servers.insert(entry.path().filename().string());
    }
    return servers;
  }

 private:
  static constexpr const char* jackRegistry = "/dev/shm/jack-shm-registry";
  static std::string jackDatabase() { return "/dev/shm/jack_db-" + std::to_string(getuid()); }
  const std::string jackName_ = "tambrelix-guard-" + std::to_string(getpid());
  TempFolder pulseFolder_;
  std::set<std::string> serversBefore_;
  bool registryBefore_ = false;
  bool databaseBefore_ = false;
  ChildProcess jack_;
  ChildProcess pulse_;
  bool jackUp_ = false;
  bool pulseUp_ = false;
};

SoundServers* soundServers = nullptr;

// A server stopped (SIGSTOP) for the length of a case, as one stuck or paused is. It resumes by
// itself after its limit, so a main thread stuck on it comes back and the case can say so.
class StoppedServer {
 public:
  StoppedServer(pid_t pid, double limitSeconds) : pid_(pid) {
    if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) return;
    stopped_ = true;
    resumer_ = std::thread([this, limitSeconds] {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::duration<double>(limitSeconds), [this] { return resumeNow_; });
      SoundServers::resume(pid_);
      resumed_ = true;
    });
  }
  ~StoppedServer() { resume(); }
  StoppedServer(const StoppedServer&) = delete;
  StoppedServer& operator=(const StoppedServer&) = delete;

  bool stopped() const { return stopped_; }
  // True once the server runs again, asked or by its limit.
  bool resumed() const { return resumed_; }
  void resume() {
    {
      std::lock_guard lock(mutex_);
      resumeNow_ = true;
    }
    wake_.notify_all();
    if (resumer_.joinable()) resumer_.join();
  }

 private:
  pid_t pid_;
  bool stopped_ = false;
  std::atomic<bool> resumed_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool resumeNow_ = false;
  std::thread resumer_;
};

// How long a stopped server stays stopped at most: well past the page's 5 s, short of a case
// that never ends.
constexpr double stoppedServerLimit = 30;

// The output devices the page is told of, by uid.
std::vector<std::string> deviceUids(StallRun& r, const std::string& tag) {
  json devices = r.answer(tag, "getAudioOutputDevices", json::array(), 60);
  std::vector<std::string> uids;
  for (const auto& device : devices["value"]["devices"]) uids.push_back(device.value("uid", ""));
  return uids;
}

bool hasSystem(const std::vector<std::string>& uids, const std::string& system) {
  return std::any_of(uids.begin(), uids.end(), [&](const std::string& uid) { return uid.rfind(system + ":", 0) == 0; });
}

// A start with one sound system stopped: the page loads while it is stopped, a preview plays
// through the systems that answer, and the stopped system's devices come back once it runs again.
bool aStartWithAStoppedServer(StallRun& r, pid_t server, const std::string& system) {
  if (server <= 0) {
    std::printf("  (no %s server of its own: skipped)\n", system.c_str());
    return true;
  }
  StoppedServer stopped(server, stoppedServerLimit);
  if (!stopped.stopped()) return setupFailed("stop the server");
  const double began = now();
  if (!r.measureStart()) return setupFailed("start");
  const bool loaded = r.measure([&] { return r.view().isPageLoaded(); }, 60);
  const double pageAfter = now() - began;
  std::printf("  page after %.1f s\n", pageAfter);
  EXPECT_TRUE(loaded) << "the page did not load";
  r.found(!stopped.resumed(), "the page waits for a stopped " + system);
  std::string sound;
  {
    Setup setup("a sound file to preview");
    sound = aSecondOfSound(r);
  }
  json played = r.measureAnswer("preview", "previewFile", json::array({sound, false}), 60);
  EXPECT_TRUE(played.value("ok", false)) << played.dump();
  r.found(!stopped.resumed(), "a preview waits for a stopped " + system);
  stopped.resume();
  int round = 0;
  const bool back =
      r.measure([&] { return hasSystem(deviceUids(r, "devices" + std::to_string(round++)), system); }, 60);
  EXPECT_TRUE(back) << system << "'s devices did not come back after it ran again";
  listerReference(r, system);
  return loaded;
}

bool aStartWhileJackdIsStopped(StallRun& r) {
  return aStartWithAStoppedServer(r, soundServers ? soundServers->jackd() : -1, "jack");
}

bool aStartWhilePulseAudioIsStopped(StallRun& r) {
  return aStartWithAStoppedServer(r, soundServers ? soundServers->pulseaudio() : -1, "pulse");
}

// A start while another process holds the project's own JACK lock file, as an instance listing
// devices does: the window and the page come up while JACK's steps wait for the lock off the main
// thread, and the device list is answered once it is free.
bool aStartWhileTheJackLockFileIsHeld(StallRun& r) {
  JackLockHolder holder;
  if (!holder.held()) return setupFailed("JACK lock");
  const bool up = r.measureStart();
  const bool loaded = up && r.measure([&] { return r.view().isPageLoaded(); }, 60);
  EXPECT_TRUE(loaded) << "the page did not load";
  EXPECT_TRUE(holder.stillHolding());
  holder.release();
  json devices = loaded ? r.answer("devices", "getAudioOutputDevices", json::array(), 60) : json();
  EXPECT_TRUE(devices.value("ok", false)) << devices.dump();
  listerReference(r, "jack");
  // Later cases find JACK as it is.
  MainQueue::runUntil([] { return !SoundGate::isStuck(SoundGate::System::jack); }, 60);
  return loaded;
}

// Runs the named case in a process of this program with a /dev/shm of its own (its own JACK and
// PulseAudio servers too), which prints its own figures; true when it passed there. Skipped, and
// said so, where this user may not make namespaces.
bool runUnderPrivateShm(StallRun& r, const std::string& name) {
  r.measuredElsewhere = true;
  std::fflush(stdout);
  // In this process's folders: a folder of its own below them would make the PulseAudio server's
  // socket path longer than a socket's address may be.
  PrivateShmChild child("MainThreadStall.*",
                        {{privateShmVariable, "1"}, {"TAMBRELIX_STALL_CASE", name}, {inheritFoldersVariable, "1"}});
  if (!child.whyNot().empty()) {
    std::printf("  (skipped: no /dev/shm of its own for this user: %s)\n", child.whyNot().c_str());
    return true;
  }
  const int status = child.wait();
  EXPECT_EQ(status, 0) << "the case failed in its process of its own (its output is above)";
  return status == 0;
}

// Ends this process when its main thread has been away from the loop for good: a start stuck on
// a lock no one gives back would otherwise keep the entry until its time-out.
class StuckMainThreadWatch {
 public:
  explicit StuckMainThreadWatch(double limitSeconds) {
    watcher_ = std::thread([this, limitSeconds] {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_for(lock, std::chrono::duration<double>(limitSeconds), [this] { return ended_; })) {
        std::printf("  the case did not end within %.0f s: its main thread waits for good\n", limitSeconds);
        std::fflush(stdout);
        std::_Exit(3);
      }
    });
  }
  ~StuckMainThreadWatch() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    wake_.notify_all();
    watcher_.join();
  }
  StuckMainThreadWatch(const StuckMainThreadWatch&) = delete;
  StuckMainThreadWatch& operator=(const StuckMainThreadWatch&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ended_ = false;
  std::thread watcher_;
};

// A start while another JACK client holds the lock of JACK's metadata database, which every JACK
// client takes as it opens: stopped while it holds it (it resumes later), or killed there (no one
// gets it again). The page loads meanwhile, a preview plays through a system that answers, and
// JACK's devices come back once the stopped client goes on; after the killed one the application
// goes on without JACK.
bool aStartWhileAJackClientHoldsTheMetadataLock(StallRun& r, const std::string& name, bool killed) {
  if (!underPrivateShm()) return runUnderPrivateShm(r, name);
  if (!soundServers || !soundServers->jackUp()) {
    std::printf("  (no JACK server of its own: skipped)\n");
    return true;
  }
  JackMetadataHolder holder(TAMBRELIX_JACK_METADATA_WRITER);
  if (!holder.stopHolding()) return setupFailed("a JACK client holding the metadata lock: " + holder.whyNot());
  if (killed) holder.kill();
  // Well past the stopped client's own resumption: a main thread still away waits for good.
  StuckMainThreadWatch watch(3 * stoppedServerLimit);
  std::atomic<bool> resumedByLimit{false};
  std::mutex resumeMutex;
  std::condition_variable resumeNow;
  bool resumeAsked = false;
  // A main thread stuck on the stopped client comes back when it resumes by itself.
  std::thread resumer;
  if (!killed) {
    resumer = std::thread([&] {
      std::unique_lock lock(resumeMutex);
      if (!resumeNow.wait_for(lock, std::chrono::duration<double>(stoppedServerLimit), [&] { return resumeAsked; }))
        resumedByLimit = true;
      holder.resume();
    });
  }
  auto resume = [&] {
    if (!resumer.joinable()) return;
    {
      std::lock_guard lock(resumeMutex);
      resumeAsked = true;
    }
    resumeNow.notify_all();
    resumer.join();
  };
  const double began = now();
  const bool up = r.measureStart();
  const bool loaded = up && r.measure([&] { return r.view().isPageLoaded(); }, 60);
  std::printf("  page after %.1f s\n", now() - began);
  EXPECT_TRUE(loaded) << "the page did not load";
  r.found(!resumedByLimit, "the page waits for a JACK client holding the metadata lock");
  if (!loaded) {
    resume();
    return false;
  }
  std::string sound;
  {
    Setup setup("a sound file to preview");
    sound = aSecondOfSound(r);
  }
  json played = r.measureAnswer("preview", "previewFile", json::array({sound, false}), 60);
  EXPECT_TRUE(played.value("ok", false)) << played.dump();
  r.found(!resumedByLimit, "a preview waits for a JACK client holding the metadata lock");
  if (!resumedByLimit) {
    EXPECT_TRUE(holder.lockStillTaken()) << "the lock was given back before the case was done";
  }
  if (killed) {
    // Asked again past the gate's limit, the list still answers, without JACK.
    const auto first = deviceUids(r, "devices-first");
    MainQueue::runFor(SoundGate::limitSeconds() + 0.5);
    const auto again = deviceUids(r, "devices-again");
    for (const auto* uids : {&first, &again}) {
      EXPECT_FALSE(uids->empty()) << "no device list";
      EXPECT_FALSE(hasSystem(*uids, "jack")) << "JACK's devices listed while its lock is lost";
    }
    listerReference(r, "pulse");
    return true;
  }
  resume();
  EXPECT_TRUE(holder.probeGotTheLock(60)) << "the resumed client did not give the lock back";
  int round = 0;
  const bool back =
      r.measure([&] { return hasSystem(deviceUids(r, "devices" + std::to_string(round++)), "jack"); }, 60);
  EXPECT_TRUE(back) << "JACK's devices did not come back after the client gave the lock back";
  listerReference(r, "jack");
  return true;
}

const char* const stoppedMetadataHolderCase = "a start while a stopped JACK client holds the metadata lock";
const char* const killedMetadataHolderCase = "a start after a JACK client died holding the metadata lock";

bool aStartWhileAStoppedJackClientHoldsTheMetadataLock(StallRun& r) {
  return aStartWhileAJackClientHoldsTheMetadataLock(r, stoppedMetadataHolderCase, false);
}

bool aStartAfterAJackClientDiedHoldingTheMetadataLock(StallRun& r) {
  return aStartWhileAJackClientHoldsTheMetadataLock(r, killedMetadataHolderCase, true);
}

// "setAudioOutputDevice" to a device of each sound system in turn, each answered once switched.
bool deviceSwitchesAcrossSoundSystems(StallRun& r) {
  if (!r.start() || !MainQueue::runUntil([&] { return r.view().isPageLoaded(); }, 60)) return setupFailed("start");
  const auto uids = deviceUids(r, "devices");
  int switched = 0;
  std::set<std::string> listed;
  for (const char* system : {"pulse", "jack", "alsa", "pulse"}) {
    auto found = std::find_if(uids.begin(), uids.end(),
                              [&](const std::string& uid) { return uid.rfind(std::string(system) + ":", 0) == 0; });
    if (found == uids.end()) {
      std::printf("  (no %s device)\n", system);
      continue;
    }
    const std::string tag = "switch" + std::to_string(switched++);
    json answer = r.measureAnswer(tag, "setAudioOutputDevice", json::array({*found}), 60);
    EXPECT_TRUE(answer.value("ok", false)) << *found << ": " << answer.dump();
    if (listed.insert(system).second) listerReference(r, system);
  }
  EXPECT_GT(switched, 0) << "no output device to switch to";
  return switched > 0;
}

json compositionRecord(int i) {
  return {{"loopOn", i % 2 == 0},
          {"vampOn", false},
          {"reverseOn", false},
          {"fadeInSeconds", 0.25},
          {"pitchCents", i % 1200},
          {"pitchOn", true},
          {"gainOn", true},
          {"eqOn", i % 3 == 0},
          {"gridOn", false},
          {"gainDb", -3.5},
          {"eqLow", 1.5},
          {"eqMid", -2},
          {"eqHigh", 0.5},
          {"fadeOutSeconds", 1},
          {"fxMode", "off"},
          {"fxLevel", 0},
          {"cropToSelection", false},
          {"loopFadeArmed", false},
          {"loopSeamFromEnd", false},
          {"mirrorLoopOn", false},
          {"reverseApplied", false}};
}

// A session of many compositions through its life: the start that opens it, the rest with the
// dirty check and the recovery copy ticking, Save, Save As, Save Default Session and a quit that
// saves. None of them encodes, backs up or writes the whole session on the main thread, and the
// same compositions kept in the application's own file are not read there either.
bool aSessionOfManyCompositions(StallRun& r, int count) {
  const std::string file = r.folder.file("Many.tambrelix");
  Session made;
  std::map<std::string, json> compositions;
  for (int i = 0; i < count; ++i)
    compositions["/sounds/Takes " + std::to_string(i / 100) + "/take " + std::to_string(i) + ".wav"] =
        compositionRecord(i);
  if (FileIO::writeAtomically(Folders::preparedSupportFile(CompositionStore::standardFile()),
                              json(compositions).dump(2)))
    return setupFailed("compositions file");
  made.compositions = std::move(compositions);
  auto bytes = made.encoded();
  if (!bytes || FileIO::writeAtomically(file, *bytes)) return setupFailed("session file");
  jsonReadReference(r, file);
  if (!r.measureStart({}, {file})) return setupFailed("start");
  const bool opened =
      r.measure([&] { return r.view().isPageLoaded() && r.session().currentPath() == std::optional(file); }, 300);
  EXPECT_TRUE(opened) << "the session did not open: " << r.prompts->lastFailure;
  // At rest: two ticks of the dirty check and the recovery copy.
  const double restUntil = now() + 7;
  r.measure([&] { return now() >= restUntil; }, 60);
  // Each save is judged by the file it writes.
  auto save = [&](const char* what, const std::string& path, const std::function<void()>& act) {
    const auto before = writtenAt(path);
    const bool written = r.measure([&] { return writtenAt(path) != before; }, 300, act);
    EXPECT_TRUE(written) << what << " wrote nothing: " << r.prompts->lastFailure;
  };
  editMix(r.bridge(), 1);
  save("Save", file, [&] { r.session().saveSession(); });
  const std::string copy = r.folder.file("Many copy.tambrelix");
  r.prompts->saveAs = copy;
  editMix(r.bridge(), 2);
  save("Save As", copy, [&] { r.session().saveSessionAs(); });
  save("Save Default Session", SessionLifecycle::standardPlaces().templateFile,
       [&] { r.session().setCurrentAsTemplate(); });
  editMix(r.bridge(), 3);
  const auto before = writtenAt(copy);
  const bool quit = r.measure([&] { return r.quit && writtenAt(copy) != before; }, 300,
                              [&] { ApplicationStart::requestQuit(*r.app); });
  EXPECT_TRUE(quit) << "the quit did not save and end";
  auto saved = Session::load(copy);
  EXPECT_TRUE(saved && saved->compositions && int(saved->compositions->size()) == count);
  EXPECT_TRUE(saved && saved->mixTracks && saved->mixTracks->size() == 3u);
  return opened && quit;
}

bool aSessionOfManyCompositionsLarge(StallRun& r) { return aSessionOfManyCompositions(r, sizes().compositionsLarge); }
bool aSessionOfManyCompositionsSmall(StallRun& r) { return aSessionOfManyCompositions(r, sizes().compositionsSmall); }

// A start into an old Default Session whose folders are all gone (a drive long unplugged): the
// restore plan looks at each folder off the main thread.
bool aStartIntoADefaultSessionOfMissingFolders(StallRun& r) {
  const std::string templateFile = SessionLifecycle::standardPlaces().templateFile;
  Session old;
  for (int i = 0; i < sizes().missingFolders; ++i)
    old.folders.push_back({"Folder " + std::to_string(i),
                           "/media/tambrelix-gone/Drive " + std::to_string(i / 1000) + "/Folder " + std::to_string(i)});
  auto bytes = old.encoded();
  std::filesystem::create_directories(std::filesystem::path(templateFile).parent_path());
  if (!bytes || FileIO::writeAtomically(templateFile, *bytes)) return setupFailed("Default Session file");
  jsonReadReference(r, templateFile);
  const bool up = r.measureStart([&](AppSettings& settings) {
    settings.startupBehavior = "default";
    settings.templateSessionPath = templateFile;
  });
  if (!up) return setupFailed("start");
  const bool loaded = r.measure([&] { return r.view().isPageLoaded(); }, 300);
  EXPECT_TRUE(r.session().isDefaultSessionMode());
  return loaded;
}

// File > Open Session of a session with many folders that are all there.
bool openSessionOfManyRealFolders(StallRun& r) {
  Session made;
  for (int i = 0; i < sizes().realFolders; ++i) {
    const std::string path = r.folder.file("Real/Folder " + std::to_string(i));
    std::filesystem::create_directories(path);
    made.folders.push_back({"Folder " + std::to_string(i), path});
  }
  const std::string file = r.folder.file("Folders.tambrelix");
  auto bytes = made.encoded();
  if (!bytes || FileIO::writeAtomically(file, *bytes)) return setupFailed("session file");
  if (!r.start() || !MainQueue::runUntil([&] { return r.view().isPageLoaded(); }, 60)) return setupFailed("start");
  const bool opened = r.measure([&] { return r.session().currentPath() == std::optional(file); }, 300,
                                [&] { r.session().openSession(file); });
  EXPECT_TRUE(opened) << r.prompts->lastFailure;
  findReference(r, r.folder.file("Real"));
  return opened;
}

// A start after a crash that restores the recovery copy of a session of many folders.
bool aStartThatRestoresTheRecoveryCopy(StallRun& r) {
  Session lost;
  for (int i = 0; i < sizes().realFolders; ++i) {
    const std::string path = r.folder.file("Kept/Folder " + std::to_string(i));
    std::filesystem::create_directories(path);
    lost.folders.push_back({"Folder " + std::to_string(i), path});
  }
  const std::string recovery = SessionLifecycle::standardPlaces().recoveryFile;
  std::filesystem::create_directories(std::filesystem::path(recovery).parent_path());
  auto bytes = lost.encoded();
  if (!bytes || FileIO::writeAtomically(recovery, *bytes)) return setupFailed("recovery file");
  r.answers = {"Restore"};
  if (!r.measureStart()) return setupFailed("start");
  const bool loaded = r.measure([&] { return r.view().isPageLoaded(); }, 300);
  EXPECT_EQ(r.bridge().library().folders().size(), lost.folders.size()) << "the recovery copy was not restored";
  EXPECT_FALSE(r.session().currentPath());
  return loaded;
}

// A library folder of many files whose scan has begun writing and goes on. A scan that ends before
// the case saw it writing (a loaded machine answers the page slowly) is followed by one of a new
// folder four times the size.
std::optional<std::string> aBigScanUnderWay(StallRun& r, int files) {
  if (!r.start()) {
    setupFailed("a start");
    return std::nullopt;
  }
  for (int attempt = 0; attempt < 4; ++attempt, files *= 4) {
    const std::string name = attempt == 0 ? std::string("Library") : "Library " + std::to_string(attempt + 1);
    const std::string scanned = r.folder.file(name);
    bool made = makeTakes(scanned, files);
    if (made) {
      Setup setup("the case's library folder");
      made = r.bridge().library().addFolder(name, scanned);
    }
    if (!made) {
      setupFailed("a library folder to scan");
      return std::nullopt;
    }
    r.bridge().allowedRoots().add(scanned);
    const std::string tag = "scan" + std::to_string(attempt);
    r.send(tag, "rescanLibraryFolder", json::array({scanned}));
    int round = 0;
    const bool writing = MainQueue::runUntil(
        [&] {
          auto counts = r.answer(tag + "counts" + std::to_string(round++), "libraryFolderCounts", json::array(), 60);
          // Its sweep drops the empty takes again, so a scan seen ended counts too.
          return counts["value"]["byFolder"].value(name, 0) > 0 || !r.reply(tag).is_null();
        },
        120);
    if (!writing) {
      setupFailed("the scan neither wrote nor ended");
      return std::nullopt;
    }
    if (r.reply(tag).is_null()) {
      r.scanTag = tag;
      return scanned;
    }
    std::printf("[stall] the scan of %d files ended before the case saw it writing: again with %d\n", files, files * 4);
    // The scan that ended goes before the next one's.
    if (!MainQueue::runUntil([&] { return GlobalQueue::waitUntilIdle(0.01); }, 300)) break;
  }
  setupFailed("the scan ended before the messages");
  return std::nullopt;
}

// The scan and the metadata sweep after it, to their end.
bool scanAndSweepEnd(StallRun& r) {
  return r.measure([&] { return !r.reply(r.scanTag).is_null() && GlobalQueue::waitUntilIdle(0.01); }, 900);
}

// "renameFile" and "libraryQuery" sent while a big library scan writes its batches, then the scan
// and its metadata sweep to their end: nothing waits on the library's queue on the main thread,
// and the sweep's findings reach it in small pieces.
bool renameAndQueryDuringABigScan(StallRun& r) {
  auto scanned = aBigScanUnderWay(r, sizes().libraryFiles);
  if (!scanned) return false;
  json renamed, queried;
  const bool answered = r.measure(
      [&] {
        renamed = r.reply("rename");
        queried = r.reply("query", "{ok: r.ok, rows: r.ok && r.value.rows.length, error: r.error}");
        return !renamed.is_null() && !queried.is_null();
      },
      300,
      [&] {
        r.send("rename", "renameFile", json::array({*scanned + "/take 7.wav", "renamed"}));
        r.send("query", "libraryQuery", json::array({{{"search", "take 1"}}}));
      });
  EXPECT_TRUE(renamed.value("ok", false) && renamed["value"].value("ok", false)) << renamed.dump();
  EXPECT_GT(queried.value("rows", 0), 0) << queried.dump();
  EXPECT_TRUE(FileIO::exists(*scanned + "/renamed.wav"));
  EXPECT_TRUE(scanAndSweepEnd(r)) << "the scan and its sweep did not end";
  findReference(r, *scanned);
  return answered;
}

// "createProject", the soundstack messages and "renameProject" while a big scan writes.
bool projectAndSoundstackMessagesDuringABigScan(StallRun& r) {
  // A project list is in its file at the start: reading it grows with the projects.
  nlohmann::json known = nlohmann::json::array();
  for (int i = 0; i < 100; ++i) {
    const std::string path = r.folder.file("Known/" + std::to_string(i));
    if (FileIO::createDirectories(path)) return setupFailed("known projects");
    known.push_back(ProjectFolder{"Known " + std::to_string(i), path, std::nullopt}.toJson());
  }
  if (FileIO::writeAtomically(Folders::preparedSupportFile(ProjectStore::standardFile()), known.dump(2)))
    return setupFailed("project list");
  auto scanned = aBigScanUnderWay(r, sizes().libraryFiles);
  if (!scanned) return false;
  auto& projects = r.bridge().projectStore();
  projects.rootOverride = r.folder.file("Projects");
  if (FileIO::createDirectories(*projects.rootOverride)) return setupFailed("projects folder");
  editMix(r.bridge(), 0);
  auto step = [&](const std::string& tag, const std::string& name, const json& body) {
    json answer = r.measureAnswer(tag, name, body, 120);
    EXPECT_TRUE(answer.value("ok", false) && !answer["value"].is_null()) << name << ": " << answer.dump();
    return answer.value("value", json());
  };
  json created = step("create", "createProject", json::array({"During the scan"}));
  json saved = step("save", "soundstackSave", json::array({"Stack"}));
  const std::string stack = saved.value("saved", "");
  if (!stack.empty()) {
    step("open", "soundstackOpen", json::array({stack}));
    step("remove", "soundstackRemove", json::array({stack}));
  } else {
    ADD_FAILURE() << "the saved soundstack's path was not told: " << saved.dump();
  }
  const std::string project = created["project"].value("path", "");
  if (!project.empty())
    step("rename", "renameProject", json::array({project, "Renamed during the scan"}));
  else
    ADD_FAILURE() << "the new project's path was not told: " << created.dump();
  EXPECT_TRUE(scanAndSweepEnd(r)) << "the scan and its sweep did not end";
  findReference(r, *scanned);
  return true;
}

// "scanFolder" of a big project: the whole answer reaches the page without holding the main
// thread.
bool scanFolderOfABigProject(StallRun& r) {
  if (!r.start()) return setupFailed("start");
  std::string project;
  {
    Setup setup("the case's project");
    auto& projects = r.bridge().projectStore();
    projects.rootOverride = r.folder.file("Projects");
    if (FileIO::createDirectories(*projects.rootOverride)) return setupFailed("projects folder");
    auto made = projects.createProject("Big", std::nullopt);
    if (!made) return setupFailed("project");
    project = made->path;
  }
  const int files = sizes().projectFiles;
  if (!makeTakes(project, files)) return setupFailed("files");
  json answer =
      r.measureAnswer("scan", "scanFolder", json::array({project}), 300,
                      "{ok: r.ok, files: r.ok && r.value.length, bytes: r.ok && JSON.stringify(r.value).length, "
                      "error: r.error}");
  EXPECT_EQ(answer.value("files", 0), files) << answer.dump();
  findReference(r, project);
  pipeReference(r, answer);
  return !answer.is_null();
}

// A mix of many clips: its state, a change of one clip, a removal and playing cost what they cost
// with few.
bool aMixOfManyClips(StallRun& r) {
  // A mix is in its file at the start: reading it is work that grows with the clips. The session
  // the start opens then gives the mix its own clips.
  std::vector<MixTrack> tracks;
  for (int i = 0; i < sizes().mixClips; ++i) tracks.push_back(clipNumber(i));
  nlohmann::ordered_json clips = nlohmann::ordered_json::array();
  for (const auto& track : tracks) clips.push_back(track.toStoredJson());
  if (FileIO::writeAtomically(Folders::preparedSupportFile(MixStore::standardFile()), clips.dump(2)))
    return setupFailed("mix file");
  if (!r.start() || !MainQueue::runUntil([&] { return r.view().isPageLoaded(); }, 60)) return setupFailed("start");
  {
    Setup making("the case's mix, put in place directly");
    MixHandlers::store(r.bridge()).replace(tracks).ignore("the case looks at the answers, not at the mix file");
  }
  auto step = [&](const std::string& tag, const std::string& name, const json& body) {
    json answer = r.measureAnswer(tag, name, body, 120,
                                  "{ok: r.ok, tracks: r.ok && r.value && r.value.tracks && r.value.tracks.length, "
                                  "bytes: r.ok && JSON.stringify(r.value).length, error: r.error}");
    EXPECT_TRUE(answer.value("ok", false)) << name << ": " << answer.dump();
    return answer;
  };
  json state = step("state", "mixGetState", json::array());
  pipeReference(r, state);
  // The page sends every clip back, as it does when it replaces the mix: the message grows with
  // the clips.
  json replaced;
  r.measure(
      [&] {
        replaced = r.reply("replace");
        return !replaced.is_null();
      },
      120,
      [&] {
        r.view().evaluateScript("window.send('replace', 'mixReplaceTracks', [window.replies['state'].value.tracks])");
      });
  EXPECT_TRUE(replaced.value("ok", false)) << replaced.dump();
  step("update", "mixUpdateTrack", json::array({"stall-7", {{"gain", 0.5}}}));
  json removed = step("remove", "mixRemoveTrack", json::array({"stall-8"}));
  EXPECT_EQ(removed.value("tracks", 0), sizes().mixClips - 1) << removed.dump();
  step("play", "mixPlay", json::array());
  step("seek", "mixSeek", json::array({0.5}));
  step("stop", "mixStop", json::array());
  return true;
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

// Many library folders on a volume that is gone, and the window activated again and again: the
// disk is looked at off the main thread and the findings applied on it.
bool activationsWithManyOfflineFolders(StallRun& r) {
  if (!r.start()) return setupFailed("start");
  const std::string volume = "/media/tambrelix-gone/";
  const int folders = sizes().offlineFolders;
  {
    Setup setup("the case's library folders");
    for (int i = 0; i < folders; ++i) {
      const std::string name = "Gone " + std::to_string(i);
      if (!r.bridge().library().addFolder(name, volume + name)) return setupFailed("library folder");
    }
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
  // A volume slow to say it is gone, as a missing network share is: a check made on the main
  // thread shows.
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
  EXPECT_EQ(gone, size_t(folders));
  std::string paths;
  for (int i = 0; i < folders; ++i) paths += volume + "Gone " + std::to_string(i) + "\n";
  {
    Setup setup("the list of the same folders");
    paths = r.folder.write("folders", paths);
  }
  r.reference("python3 looking whether each of the same folders is there, once", "/usr/bin/python3",
              {"-c", "import os, sys; [os.path.isdir(p) for p in open(sys.argv[1]).read().splitlines()]", paths});
  return done;
}

// The session stays dirty and changes while a library scan writes: the 3 s check keeps the
// recovery copy, whose write and sync must not wait on the main thread.
bool dirtySessionDuringAScan(StallRun& r) {
  if (!r.start()) return setupFailed("start");
  const std::string scanned = r.folder.file("Scanned");
  if (FileIO::createDirectories(scanned)) return setupFailed("folder");
  const std::string wav = tinyWav();
  for (int i = 0; i < sizes().dirtyScanFiles; ++i) {
    std::ofstream out(scanned + "/take " + std::to_string(i) + ".wav", std::ios::binary);
    out << wav;
    if (!out) return setupFailed("files");
  }
  {
    Setup setup("the case's library folder");
    if (!r.bridge().library().addFolder("Scanned", scanned)) return setupFailed("library folder");
  }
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
  auto recovery = Session::load(SessionLifecycle::standardPlaces().recoveryFile);
  EXPECT_TRUE(recovery && recovery->mixTracks && !recovery->mixTracks->empty());
  findReference(r, scanned);
  jsonReadReference(r, SessionLifecycle::standardPlaces().recoveryFile);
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
  json answer = r.measureAnswer("preview", "previewFile", json::array({twoHours, false}), 300);
  EXPECT_NEAR(answer["value"].value("duration", 0.0), 7200.0, 1.0) << answer.dump();
  r.reference("ffprobe telling the same file's length", "/usr/bin/ffprobe",
              {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", twoHours});
  return !answer.is_null();
}

// The first autosave of a run over a large Default Session written by an older version (file
// records): the copy kept of it, the write and the syncs stay off the main thread.
bool firstAutosaveOverABigOldSession(StallRun& r) {
  const std::string templateFile = SessionLifecycle::standardPlaces().templateFile;
  Session old;
  LibraryFile record;
  record.name = "take.wav";
  record.path = "/sounds/" + std::string(160, 'x') + "/take.wav";
  record.folderName = "sounds";
  record.format = "WAV";
  old.files.assign(size_t(sizes().oldSessionFiles), record.toJson());
  auto bytes = old.encoded();
  std::filesystem::create_directories(std::filesystem::path(templateFile).parent_path());
  if (!bytes || FileIO::writeAtomically(templateFile, *bytes)) return setupFailed("old session file");
  jsonReadReference(r, templateFile);
  const bool up = r.start([&](AppSettings& settings) {
    settings.startupBehavior = "default";
    settings.templateSessionPath = templateFile;
  });
  if (!up || !r.session().isDefaultSessionMode()) return setupFailed("Default Session: " + r.prompts->lastFailure);
  const std::string folder = std::filesystem::path(templateFile).parent_path().string();
  auto kept = [&] {
    for (const auto& name : FileIO::list(folder).value_or(std::vector<std::string>{}))
      if (name.rfind("template.tambrelix.bak-", 0) == 0) return true;
    return false;
  };
  const bool saved =
      r.measure([&] { return kept() && FileIO::size(templateFile).value_or(0) < int64_t(bytes->size()) / 10; }, 120,
                [&] { editMix(r.bridge(), 0); });
  auto written = Session::load(templateFile);
  EXPECT_TRUE(written && written->mixTracks && written->mixTracks->size() == 1u);
  return saved;
}

struct StallCase {
  const char* name;
  std::function<bool(StallRun&)> run;
};

const StallCase stallCases[] = {
    {"a start while the JACK lock file is held", aStartWhileTheJackLockFileIsHeld},
    {stoppedMetadataHolderCase, aStartWhileAStoppedJackClientHoldsTheMetadataLock},
    {killedMetadataHolderCase, aStartAfterAJackClientDiedHoldingTheMetadataLock},
    {"a start while jackd is stopped", aStartWhileJackdIsStopped},
    {"a start while PulseAudio is stopped", aStartWhilePulseAudioIsStopped},
    {"\"setAudioOutputDevice\" across PulseAudio, JACK and ALSA", deviceSwitchesAcrossSoundSystems},
    {"the larger session of compositions: start, rest, saves, quit", aSessionOfManyCompositionsLarge},
    {"the smaller session of compositions: start, rest, saves, quit", aSessionOfManyCompositionsSmall},
    {"a start into a Default Session of missing folders", aStartIntoADefaultSessionOfMissingFolders},
    {"Open Session of real folders", openSessionOfManyRealFolders},
    {"a start that restores the recovery copy of many folders", aStartThatRestoresTheRecoveryCopy},
    {"\"renameFile\" and \"libraryQuery\" during a big scan, and its sweep", renameAndQueryDuringABigScan},
    {"project and soundstack messages during a big scan", projectAndSoundstackMessagesDuringABigScan},
    {"\"scanFolder\" of a big project", scanFolderOfABigProject},
    {"a mix of many clips", aMixOfManyClips},
    {"activations with many offline library folders", activationsWithManyOfflineFolders},
    {"a dirty session during a scan", dirtySessionDuringAScan},
    {"\"previewFile\" of a two-hour compressed file", previewOfATwoHourCompressedFile},
    {"the first autosave over a big old Default Session", firstAutosaveOverABigOldSession},
};

// A desktop session runs its accessibility bus from its start; the session bus of this test starts
// it on first demand, which the first web view would otherwise wait for inside a case.
void startAccessibilityBus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GVariant* address =
      bus ? g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error)
          : nullptr;
  if (!address) std::printf("[stall] no accessibility bus: %s\n", error ? error->message : "no session bus");
  if (address) g_variant_unref(address);
  if (bus) g_object_unref(bus);
  g_clear_error(&error);
}

// CI runs the table in shares side by side: TAMBRELIX_STALL_SHARE=<k>/<n> takes every n-th case
// from the k-th. A case's process of its own runs its one case.
bool inShare(size_t index) {
  const char* share = std::getenv("TAMBRELIX_STALL_SHARE");
  if (!share || underPrivateShm()) return true;
  unsigned k = 0, n = 0;
  if (std::sscanf(share, "%u/%u", &k, &n) != 2 || n == 0 || k == 0 || k > n) {
    ADD_FAILURE() << "TAMBRELIX_STALL_SHARE is not <k>/<n>: " << share;
    return true;
  }
  return index % n == k - 1;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Every case under the guard: a place reached on the main thread fails the case. The stall figures
// are printed for a quiet machine's judgement.
TEST(MainThreadStall, NoCaseReachesAGuardedPlaceOnTheMainThread) {
  if (!std::getenv("TAMBRELIX_MAIN_THREAD_CASES")) GTEST_SKIP() << "runs as the app.MainThreadStalls entries";
  std::string error;
  ASSERT_TRUE(WebViewHost::initializeToolkit(&error)) << error;
  // The update check runs and goes through a proxy of this machine that is not there: no request
  // leaves the machine.
  for (const char* name : {"https_proxy", "HTTPS_PROXY"}) setenv(name, "http://127.0.0.1:9", 1);
  for (const char* name : {"no_proxy", "NO_PROXY"}) unsetenv(name);
  SoundServers servers;
  soundServers = &servers;
  startAccessibilityBus();
  MainThreadStallMeter meter;
  MainThreadGuard::enable(true);
  // The application's log of each case, printed when the case fails: it says why a step failed.
  std::mutex logLock;
  std::vector<std::string> logLines;
  Log::setCapture([&](const std::string& line) {
    std::lock_guard hold(logLock);
    if (logLines.size() < 2000) logLines.push_back(line);
  });
  const char* only = std::getenv("TAMBRELIX_STALL_CASE");
  if (!underPrivateShm())
    std::printf("[stall] sizes: %s\n", benchScale() ? "bench" : "small (TAMBRELIX_STALL_SCALE=bench for the big ones)");
  for (size_t index = 0; index < std::size(stallCases); ++index) {
    const auto& c = stallCases[index];
    if (only && std::string(c.name).find(only) == std::string::npos) continue;
    if (!inShare(index)) continue;
    SCOPED_TRACE(c.name);
    const double began = now();
    {
      std::lock_guard hold(logLock);
      logLines.clear();
    }
    const bool failedBefore = HasFailure();
    auto stallRun = std::make_unique<StallRun>(meter);
    const bool done = c.run(*stallRun);
    EXPECT_TRUE(done) << "the case did not finish";
    auto reached = MainThreadGuard::violations();
    for (const auto& finding : stallRun->findings) reached.push_back({finding, 1});
    const auto worst = stallRun->worst;
    const bool elsewhere = stallRun->measuredElsewhere;
    const auto references = stallRun->references;
    const auto beforeWindow = stallRun->beforeWindow;
    stallRun.reset();
    if (elsewhere)
      std::printf("[stall] %s: %.1f s in all, in a process of its own (its figures are above)\n", c.name,
                  now() - began);
    else
      std::printf("[stall] %s: %.1f s in all (load %s)\n  longest:      %s\n  most CPU:     %s\n  most blocked: %s\n",
                  c.name, now() - began, loadAverage().c_str(), MainThreadStallMeter::describe(worst.longest).c_str(),
                  MainThreadStallMeter::describe(worst.mostCpu).c_str(),
                  MainThreadStallMeter::describe(worst.mostBlocked).c_str());
    if (beforeWindow && !elsewhere)
      std::printf("  launch, before its window showed: %s\n", MainThreadStallMeter::describe(*beforeWindow).c_str());
    for (const auto& reference : references) std::printf("  reference:    %s\n", reference.c_str());
    for (const auto& violation : reached) {
      std::printf("  found: %s, %d times\n", violation.place.c_str(), violation.count);
      if (!benchScale()) ADD_FAILURE() << violation.place << " on the main thread, " << violation.count << " times";
    }
    if (HasFailure() && !failedBefore) {
      std::lock_guard hold(logLock);
      for (const auto& line : logLines) std::printf("  log: %s\n", line.c_str());
    }
    std::fflush(stdout);
    MainThreadGuard::reset();
    MainQueue::runFor(0.2);
  }
  Log::setCapture({});
  MainThreadGuard::enable(false);
  soundServers = nullptr;
}

}  // namespace
