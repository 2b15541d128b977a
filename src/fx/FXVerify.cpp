#include "fx/FXVerify.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>
#include <unistd.h>

#include "fx/FXOfflineRenderer.h"
#include "platform/os/ChildProcess.h"
#include "platform/os/Clock.h"
#include "platform/os/FileIO.h"
#include "platform/os/Folders.h"
#include "platform/os/Paths.h"
#include "platform/os/TimeStamp.h"
#include "platform/formats/Unicode.h"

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

// A 440 Hz sine on both channels, rendered block by block through a prepared unit.
struct Renderer {
  PluginInstance& unit;
  std::vector<std::vector<float>> in, out;
  int block;
  Renderer(PluginInstance& u, int blockFrames) : unit(u), block(blockFrames) {
    in.assign(2, std::vector<float>(size_t(blockFrames)));
    out.assign(2, std::vector<float>(size_t(blockFrames)));
  }
  // Renders `frames` starting at sine frame `start`; returns the peak, or NaN on a non-finite sample.
  double render(int64_t start, int64_t frames, double amplitude, int64_t* framesDone, bool everySixteenth) {
    double peak = 0;
    bool finite = true;
    for (int64_t done = 0; done < frames;) {
      int n = int(std::min<int64_t>(block, frames - done));
      for (int i = 0; i < n; ++i) {
        float v = float(std::sin(2 * M_PI * 440 * double(start + done + i) / 48000) * amplitude);
        in[0][size_t(i)] = in[1][size_t(i)] = v;
      }
      const float* ins[2] = {in[0].data(), in[1].data()};
      float* outs[2] = {out[0].data(), out[1].data()};
      unit.process(ins, outs, n);
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; i += everySixteenth ? 16 : 1) {
          float s = out[size_t(c)][size_t(i)];
          if (!std::isfinite(s)) finite = false;
          peak = std::max(peak, double(std::fabs(s)));
        }
      done += n;
      if (framesDone) *framesDone += n;
    }
    return finite ? peak : NAN;
  }
};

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
  {
    std::shared_ptr<PluginInstance> second;
    try {
      second = FXOfflineRenderer::instantiateSynchronously({identifier, std::nullopt, false, nullptr});
    } catch (const std::exception& e) {
      throw StepFailure{"offline", e.what()};
    }
    if (!second->prepare(48000, 1024, 2)) throw StepFailure{"offline", "buffer"};
    Renderer r(*second, 1024);
    double tail = second->tailSeconds();
    int64_t tailFrames = int64_t((std::isfinite(tail) && tail > 0 ? std::min(tail + 0.5, 30.0) : 1.0) * 48000);
    double peak = r.render(0, 96000, 0.5, nullptr, false);
    double tailPeak = r.render(96000, std::min<int64_t>(tailFrames, 96000), 0.0, nullptr, false);
    if (std::isnan(peak) || std::isnan(tailPeak)) throw StepFailure{"offline", "NaN/Inf ulostulossa"};
    char text[64];
    std::snprintf(text, sizeof text, "offline peak %.3f", peak);
    say(text);
  }
  say("step offline ok");

  say("step live");
  if (!unit->prepare(48000, 1024, 2)) throw StepFailure{"live", "format"};
  Renderer live(*unit, 1024);
  int64_t frames = 0;
  bool nonFinite = false;
  auto play = [&](double seconds) {
    if (std::isnan(live.render(frames, int64_t(seconds * 48000), 0.3, &frames, true))) nonFinite = true;
  };
  play(0.5);
  for (int i = 0; i < 20; ++i) {
    unit->reset();
    play(0.05);
  }
  for (int i = 0; i < 10; ++i) {
    unit->reset();
    play(0.03);
  }
  say("step live ok");

  say("step bypass");
  for (int i = 0; i < 10; ++i) {
    unit->setBypassed(true);
    play(0.03);
    unit->setBypassed(false);
    play(0.03);
  }
  say("step bypass ok");

  say("step state");
  if (auto state = unit->fullState()) {
    unit->setFullState(*state);
    play(0.2);
  } else {
    say("state: plugari ei tarjoa fullStatea");
  }
  if (nonFinite) throw StepFailure{"state", "NaN/Inf live-ulostulossa"};
  if (frames < 48000) throw StepFailure{"state", "engine ei tuottanut aanta (" + std::to_string(frames) + " framea)"};
  say("step state ok");

  say("step view");
  // Editors are not opened by the harness; the generic parameter view is what every plug-in has.
  say("view: geneerinen");
  say("step view ok");
}

std::string label(const FXPluginCatalog::Plugin& p) {
  return p.manufacturerName + ": " + p.name + " " + p.versionString;
}

}  // namespace

int runOne(const std::string& identifier) {
  try {
    runSteps(identifier);
  } catch (const StepFailure& f) {
    say("FAIL " + f.step + ": " + f.detail);
    return 2;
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
  auto arguments = options.arguments.empty() ? std::vector<std::string>{"--fx-verify-one", plugin.identifier}
                                             : options.arguments;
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
  report["macos"] = "Linux";
  report["binary"] = exe.value_or("");
  nlohmann::json results = nlohmann::json::array();
  for (const auto& o : outcomes)
    results.push_back({{"identifier", o.plugin.identifier}, {"name", o.plugin.name},
                       {"manufacturer", o.plugin.manufacturerName}, {"version", o.plugin.versionString},
                       {"isV3", o.plugin.isV3}, {"passed", o.passed}, {"failedStep", o.failedStep.value_or("")},
                       {"detail", o.detail}, {"seconds", o.seconds}});
  report["results"] = results;
  std::string folder = Folders::desktopFolder();
  if (!FileIO::isDirectory(folder)) folder = Folders::temporaryBase().value_or("/tmp");
  std::string path = Paths::join(folder, "TAMBRELIX-fx-verify-" + TimeStamp::stamp(Clock::now()).substr(0, 13) + ".json");
  if (auto failure = FileIO::writeJsonAtomically(path, report); !failure) {
    say("");
    say("raportti: " + path);
  }
  return passed == outcomes.size() ? 0 : 1;
}

}  // namespace FXVerify
