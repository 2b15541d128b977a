#include "fx/FXVerify.h"

#include <unistd.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "fx/FXOfflineRenderer.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/Unicode.h"
#include "platform/graph/AudioGraph.h"
#include "platform/graph/EffectUnitNode.h"
#include "platform/graph/PlayerNode.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/plugins/PluginEffectUnit.h"
#include "platform/processes/ChildProcess.h"
#include "platform/processes/SystemVersion.h"
#include "platform/queues/Clock.h"
#include "platform/queues/MainQueue.h"
#include "platform/queues/TimeStamp.h"
#include "platform/ui/EditorCheck.h"
#include "state/AudioFileOpener.h"

namespace FXVerify {
namespace {

void say(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

struct StepFailure {
  std::string step;
  std::string detail;
};

// The test file: 32-bit float stereo WAV, a 440 Hz sine at half scale on both channels.
void writeSine(const std::string& path, double rate, double seconds) {
  FileIO::removeFile(path).ignore("the writer below replaces an old test file");
  auto frames = uint32_t(rate * seconds);
  PcmBuffer buffer(AudioFormat::standard(rate, 2), frames);
  buffer.setFrameLength(frames);
  for (uint32_t i = 0; i < frames; ++i) {
    float v = float(std::sin(2 * M_PI * 440 * double(i) / rate) * 0.5);
    buffer.channel(0)[i] = buffer.channel(1)[i] = v;
  }
  auto writer = AudioFileWriter::create(path, {AudioFileType::wav, rate, 2, SampleEncoding::float32, std::nullopt});
  writer->write(buffer);
  writer->close();
}

// Deletes a file when the step ends, however it ends.
struct RemoveAtEnd {
  std::string path;
  ~RemoveAtEnd() {
    if (!path.empty()) FileIO::removeFile(path).ignore("a test file left behind in the temporary folder is harmless");
  }
};

// The peak of the first frames (at most 96000) of a rendered file; NaN when a sample is not
// finite.
double renderedPeak(const std::string& path) {
  auto file = AudioFileOpener::open(path);
  auto frames = uint32_t(std::min<int64_t>(file->length(), 96000));
  PcmBuffer buffer(file->processingFormat(), std::max<uint32_t>(frames, 1));
  file->read(buffer, frames);
  double peak = 0;
  for (uint32_t c = 0; c < buffer.channelCount(); ++c) {
    for (uint32_t i = 0; i < buffer.frameLength(); ++i) {
      float v = buffer.channel(c)[i];
      if (!std::isfinite(v)) return NAN;
      peak = std::max(peak, double(std::fabs(v)));
    }
  }
  return peak;
}

void offlineStep(const std::string& identifier) {
  std::string error;
  auto base = Folders::temporaryBase(&error);
  if (!base) throw StepFailure{"offline", error};
  RemoveAtEnd sine{Paths::join(*base, "fx-verify-" + std::to_string(::getpid()) + ".wav")};
  double peak = 0;
  try {
    writeSine(sine.path, 48000, 2);
    auto wet = FXOfflineRenderer::renderWet({.source = sine.path,
                                             .endSeconds = 2,
                                             .slots = {{identifier, std::nullopt, false, nullptr}},
                                             .includeTail = true});
    RemoveAtEnd rendered{wet.url};
    // A skipped slot renders the dry file, which would pass for the plug-in's output.
    if (!wet.skippedSlots.empty()) throw StepFailure{"offline", "plug-in not rendered"};
    peak = renderedPeak(wet.url);
  } catch (const StepFailure&) {
    throw;
  } catch (const std::exception& e) {
    throw StepFailure{"offline", e.what()};
  }
  if (std::isnan(peak)) throw StepFailure{"offline", "NaN/Inf ulostulossa"};
  char text[64];
  std::snprintf(text, sizeof text, "offline peak %.3f", peak);
  say(text);
}

// What the tap on the live engine saw.
struct TapCount {
  std::mutex mutex;
  int64_t frames = 0;
  bool nonFinite = false;
};

void unitSteps(const std::shared_ptr<PluginInstance>& unit, const std::string& title) {
  say("step live");
  // A real engine on the null device: it renders in real time without sound.
  AudioGraph::Options options;
  options.useDevices = false;
  options.nullSampleRate = 48000;
  options.nullChannels = 2;
  AudioGraph engine(options);
  const AudioFormat format = AudioFormat::standard(48000, 2);
  auto sine = std::make_shared<PcmBuffer>(format, 48000);
  sine->setFrameLength(48000);
  for (uint32_t i = 0; i < 48000; ++i) {
    sine->channel(0)[i] = sine->channel(1)[i] = float(std::sin(2 * M_PI * 440 * i / 48000.0) * 0.3);
  }
  auto player = std::make_shared<PlayerNode>();
  auto node = std::make_shared<EffectUnitNode>(std::make_shared<PluginEffectUnit>(unit));
  engine.attach(player);
  engine.attach(node);
  std::string error;
  if (!engine.connect(player, node, format, &error) || !engine.connect(node, engine.mainMixerNode(), format, &error)) {
    throw StepFailure{"live", "format"};
  }
  engine.mainMixerNode()->setOutputVolume(0);
  auto tap = std::make_shared<TapCount>();
  engine.installTap(engine.mainMixerNode(), 0, 1024, [tap](const PcmBuffer& buffer, const AudioTime&) {
    bool bad = false;
    if (buffer.channelCount() > 0) {
      for (uint32_t i = 0; i < buffer.frameLength(); i += 16) bad = bad || !std::isfinite(buffer.channel(0)[i]);
    }
    std::lock_guard lock(tap->mutex);
    tap->frames += buffer.frameLength();
    tap->nonFinite = tap->nonFinite || bad;
  });
  // The buffer again and again for longer than the steps play.
  for (int i = 0; i < 10; ++i) player->scheduleBuffer(sine);
  if (!engine.start(&error)) throw StepFailure{"live", error};
  struct Stop {
    AudioGraph& engine;
    PlayerNode& player;
    ~Stop() {
      player.stop();
      engine.stop();
    }
  } stop{engine, *player};
  player->play();
  MainQueue::runFor(0.5);
  for (int i = 0; i < 20; ++i) {
    engine.pause();
    unit->reset();
    if (!engine.start(&error)) throw StepFailure{"live", error};
    MainQueue::runFor(0.05);
  }
  // Resets while the engine keeps rendering.
  for (int i = 0; i < 10; ++i) {
    unit->reset();
    MainQueue::runFor(0.03);
  }
  say("step live ok");

  say("step bypass");
  for (int i = 0; i < 10; ++i) {
    unit->setBypassed(true);
    MainQueue::runFor(0.03);
    unit->setBypassed(false);
    MainQueue::runFor(0.03);
  }
  say("step bypass ok");

  say("step state");
  if (auto state = unit->fullState()) {
    engine.pause();
    unit->setFullState(*state);
    if (!engine.start(&error)) throw StepFailure{"state", error};
    MainQueue::runFor(0.2);
  } else {
    say("state: plugari ei tarjoa fullStatea");
  }
  {
    std::lock_guard lock(tap->mutex);
    if (tap->nonFinite) throw StepFailure{"state", "NaN/Inf live-ulostulossa"};
    if (tap->frames < 48000) {
      throw StepFailure{"state", "engine ei tuottanut aanta (" + std::to_string(tap->frames) + " framea)"};
    }
  }
  say("step state ok");

  say("step view");
  engine.removeTap(engine.mainMixerNode(), 0);
  std::string viewError;
  // Opening an editor blocks this thread, so only another thread can notice one that never comes.
  ViewWatchdog watchdog(10);
  auto kind = EditorCheck::showAndClose(unit, title, 0.5, 0.3, &viewError, [&] { watchdog.disarm(); });
  watchdog.disarm();
  // Without a display no editor can be shown, so nothing about the view can be claimed.
  if (!kind)
    say("view: not checked (" + viewError + ")");
  else
    say(std::string("view: ") + (*kind == EditorCheck::Kind::own ? "oma editori" : "geneerinen"));
  say("step view ok");
}

std::string label(const FXPluginCatalog::Plugin& p) {
  return p.manufacturerName + ": " + p.name + " " + p.versionString;
}

void runSteps(const std::string& identifier) {
  say("step load");
  std::shared_ptr<PluginInstance> unit;
  try {
    unit = FXOfflineRenderer::instantiateSynchronously({identifier, std::nullopt, false, nullptr});
  } catch (const std::exception& e) {
    throw StepFailure{"load", e.what()};
  }
  say("step load ok");

  say("step offline");
  offlineStep(identifier);
  say("step offline ok");

  unitSteps(unit, identifier);
}

// The child's answer to a failed step.
int failed(const StepFailure& f) {
  say("FAIL " + f.step + ": " + f.detail);
  return 2;
}

}  // namespace

ViewWatchdog::ViewWatchdog(double seconds) {
  thread_ = std::thread([this, seconds] {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return disarmed_; })) return;
    say("FAIL view: editori ei vastannut 10 s");
    std::_Exit(2);
  });
}

ViewWatchdog::~ViewWatchdog() {
  disarm();
  thread_.join();
}

void ViewWatchdog::disarm() {
  {
    std::lock_guard lock(mutex_);
    disarmed_ = true;
  }
  wake_.notify_all();
}

int runOne(const std::string& identifier) {
  try {
    runSteps(identifier);
  } catch (const StepFailure& f) {
    return failed(f);
  }
  return 0;
}

int runUnitSteps(const std::shared_ptr<PluginInstance>& unit, const std::string& title) {
  try {
    unitSteps(unit, title);
  } catch (const StepFailure& f) {
    return failed(f);
  }
  return 0;
}

std::vector<FXPluginCatalog::Plugin> select(const std::vector<FXPluginCatalog::Plugin>& all,
                                            const std::optional<std::string>& filter) {
  if (!filter || Unicode::lowercased(*filter).empty()) return all;
  std::string f = Unicode::lowercased(*filter);
  std::vector<FXPluginCatalog::Plugin> chosen;
  for (const auto& p : all)
    if (Unicode::lowercased(p.manufacturerName).find(f) != std::string::npos || p.identifier == f ||
        Unicode::lowercased(p.name).find(f) != std::string::npos)
      chosen.push_back(p);
  return chosen;
}

Outcome decideOutcome(const FXPluginCatalog::Plugin& plugin, const std::string& output, bool timedOut,
                      std::optional<int> signal, std::optional<int> exitStatus, double limitSeconds) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : output) {
    if (c == '\n' || c == '\r') {
      if (!current.empty()) lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(current);
  std::string step = "?";
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    bool endsOk = it->size() >= 3 && it->compare(it->size() - 3, 3, " ok") == 0;
    if (it->rfind("step ", 0) == 0 && !endsOk) {
      step = it->substr(5);
      break;
    }
  }
  std::optional<std::string> failLine;
  for (const auto& l : lines)
    if (l.rfind("FAIL ", 0) == 0) {
      failLine = l;
      break;
    }
  Outcome o;
  o.plugin = plugin;
  if (timedOut) {
    o.detail = "aikakatkaisu " + std::to_string(int(std::lround(limitSeconds))) + " s (jumi)";
  } else if (signal) {
    o.detail = "KAATUI signaaliin " + std::to_string(*signal);
  } else if (exitStatus && *exitStatus == 0) {
    o.passed = true;
    return o;
  } else {
    o.detail = failLine ? failLine->substr(5) : "exit " + std::to_string(exitStatus.value_or(-1));
  }
  o.failedStep = step;
  return o;
}

Outcome verifyInChild(const FXPluginCatalog::Plugin& plugin, const ChildOptions& options) {
  auto executable = options.executable ? options.executable : ChildProcess::executablePath();
  Outcome failed;
  failed.plugin = plugin;
  failed.failedStep = "spawn";
  if (!executable) {
    failed.detail = "no executable";
    return failed;
  }
  auto started = std::chrono::steady_clock::now();
  ChildProcess child;
  std::string error;
  auto arguments =
      options.arguments.empty() ? std::vector<std::string>{"--fx-verify-one", plugin.identifier} : options.arguments;
  if (!child.start(*executable, arguments, &error)) {
    failed.detail = error;
    return failed;
  }
  auto deadline = started + std::chrono::duration<double>(options.limitSeconds);
  while (child.isRunning() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  bool timedOut = false;
  if (child.isRunning()) {
    timedOut = true;
    child.terminate();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (child.isRunning()) child.kill();
  }
  std::string output = child.collectOutput();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  Outcome o = decideOutcome(plugin, output, timedOut, timedOut ? std::nullopt : child.signal(), child.exitStatus(),
                            options.limitSeconds);
  o.seconds = seconds;
  return o;
}

int run(const std::optional<std::string>& filter) {
  say("=== FX VERIFY ===");
  auto exe = ChildProcess::executablePath();
  say("binaari: " + exe.value_or(""));
  auto all = FXPluginCatalog::listEffectPlugins();
  auto chosen = select(all, filter);
  if (chosen.empty()) {
    say("Ei plugareita (suodatin: " + filter.value_or("-") + "). Loytyi yhteensa " + std::to_string(all.size()) + ".");
    return 1;
  }
  say("plugareita: " + std::to_string(chosen.size()) + (filter ? " (suodatin " + *filter + ")" : ""));
  say("");
  std::vector<Outcome> outcomes;
  for (size_t i = 0; i < chosen.size(); ++i) {
    std::printf("[%zu/%zu] %s ", i + 1, chosen.size(), label(chosen[i]).c_str());
    std::fflush(stdout);
    Outcome o = verifyInChild(chosen[i]);
    char text[64];
    if (o.passed) {
      std::snprintf(text, sizeof text, "PASS  (%.1f s)", o.seconds);
      say(text);
    } else {
      say("FAIL  vaihe " + o.failedStep.value_or("?") + " - " + o.detail);
    }
    outcomes.push_back(o);
  }
  size_t passed = 0;
  for (const auto& o : outcomes) passed += o.passed ? 1 : 0;
  say("");
  say("PASS " + std::to_string(passed) + " / " + std::to_string(outcomes.size()));
  for (const auto& o : outcomes)
    if (!o.passed)
      say("  FAIL  " + o.plugin.manufacturerName + ": " + o.plugin.name + "  [" + o.failedStep.value_or("?") + "] " +
          o.detail);

  nlohmann::json report;
  {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char iso[32];
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &utc);
    report["generated"] = iso;
  }
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  report["host"] = host;
  report["macos"] = SystemVersion::text();
  report["binary"] = exe.value_or("");
  nlohmann::json results = nlohmann::json::array();
  for (const auto& o : outcomes)
    results.push_back({{"identifier", o.plugin.identifier},
                       {"name", o.plugin.name},
                       {"manufacturer", o.plugin.manufacturerName},
                       {"version", o.plugin.versionString},
                       {"isV3", o.plugin.isV3},
                       {"passed", o.passed},
                       {"failedStep", o.failedStep.value_or("")},
                       {"detail", o.detail},
                       {"seconds", o.seconds}});
  report["results"] = results;
  std::string folder = Folders::desktopFolder();
  if (!FileIO::isDirectory(folder)) folder = Folders::temporaryBase().value_or("/tmp");
  std::string path =
      Paths::join(folder, "TAMBRELIX-fx-verify-" + TimeStamp::stamp(Clock::now()).substr(0, 13) + ".json");
  if (auto failure = FileIO::writeJsonAtomically(path, report); !failure) {
    say("");
    say("raportti: " + path);
  }
  return passed == outcomes.size() ? 0 : 1;
}

}  // namespace FXVerify
