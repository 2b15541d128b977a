/*
 * Plays a file through an audition player, performs a scripted series of seeks, pauses and
 * restarts and marks the recorded mixer output before the gestures. The largest sample step around
 * a mark, divided by the largest step of steady playback, decides the verdict. With a mode flag,
 * run hands the same engine to that mode instead. A device buffer size from the environment is
 * applied before either path, and the returned callback must undo it on the way out.
 */
#include "probes/TransportProbe.h"

#include "audio/AudioEngine.h"
#include "audio/EngineAudioPlayer.h"
#include "audition/PreviewPlayer.h"
#include "platform/queues/Clock.h"
#include "platform/queues/MainQueue.h"
#include "probes/support/AuditionPump.h"
#include "probes/support/MeterCapture.h"
#include "probes/support/ProbeSupport.h"
#include "probes/support/SignalMeasures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace TransportProbe {

namespace {

using ProbeSupport::format;
using SignalMeasures::largestStep;
using SignalMeasures::maxStep;
using SignalMeasures::peak;

}  // namespace

std::optional<uint32_t> parseBufferFrames(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string blanks = " \t\r\n\v\f";
  size_t first = value->find_first_not_of(blanks);
  if (first == std::string::npos) return std::nullopt;
  std::string text = value->substr(first, value->find_last_not_of(blanks) - first + 1);
  // Only one sign is removed, so "++5" still fails the digit test.
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  // The largest 32-bit value, 4294967295, has ten digits, and any ten digits fit the wider type,
  // so stoull cannot overflow. 9999999999 gets through here and is refused by the range test.
  if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), ::isdigit)) return std::nullopt;
  unsigned long long v = std::stoull(text);
  if (v == 0 || v > 0xFFFFFFFFull) return std::nullopt;
  return uint32_t(v);
}

std::function<void()> applyProbeBuffer(AudioEngine& engine, const std::optional<std::string>& value) {
  using ProbeSupport::line;
  const auto frames = parseBufferFrames(value);
  if (!frames) return {};
  // The device's buffer is known once the engine runs on it.
  engine.startEngineIfNeeded();
  AudioGraph& graph = engine.sharedEngine();
  if (!engine.engineStarted() || graph.isInManualRenderingMode()) {
    line("puskuri: oletuslaitetta ei saatu, ei muuteta");
    return {};
  }
  const uint32_t previous = graph.deviceBufferFrames();
  // Without a known previous size there would be nothing to put back, so the device is left alone.
  if (previous == 0) {
    line("puskuri: alkuperaista kokoa ei saatu luettua, ei muuteta");
    return {};
  }
  const int status = graph.setDeviceBufferFrames(*frames);
  line("puskuri asetettu: pyydetty " + std::to_string(*frames) + " framea, alkuperainen " + std::to_string(previous) +
       ", laite nyt " + std::to_string(graph.deviceBufferFrames()) + ", status " + std::to_string(status));
  if (status != 0) return {};
  // Holds the graph by reference, so the callback must run while the engine is alive. In run the
  // engine is a local that outlives the call made just before returning.
  return [&graph, previous] {
    const int back = graph.setDeviceBufferFrames(previous);
    line("puskuri palautettu: " + std::to_string(previous) + " framea, laite nyt " +
         std::to_string(graph.deviceBufferFrames()) + ", status " + std::to_string(back));
  };
}

std::string ratioWord(double ratio) { return ratio < 3 ? "PASS" : ratio < 8 ? "RAJALLA" : "NAPSUU"; }

int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all) {
  using ProbeSupport::line;
  if (arguments.empty()) {
    line("kaytto: --transport-probe <wav>");
    return 2;
  }
  const std::string path = std::filesystem::absolute(arguments[0]).string();
  auto has = [&](const char* flag) { return std::find(arguments.begin(), arguments.end(), flag) != arguments.end(); };
  AudioEngine engine;
  const char* env = std::getenv("TAMBRELIX_PROBE_BUFFER");
  const auto restoreBuffer = applyProbeBuffer(engine, env ? std::optional<std::string>(env) : std::nullopt);
  // Every way out of a mode, its failure lines included, ends with the restore line.
  auto restored = [&](int status) {
    if (restoreBuffer) restoreBuffer();
    return status;
  };
  // The first flag found in this order wins; an empty value afterwards means that the default
  // script is to be played.
  std::optional<int> modeStatus;
  if (has("--stop-start")) {
    modeStatus = runStopStart(engine, path, arguments);
  } else if (has("--ui-block")) {
    modeStatus = runUIBlock(engine, path, arguments);
  } else if (has("--loopmatch")) {
    // The search starts after the first word of the command line, with a guard for an empty list.
    modeStatus = runLoopMatch(engine, path,
                              std::find(all.begin() + (all.empty() ? 0 : 1), all.end(), "--pitch200") != all.end());
  } else if (has("--reload")) {
    // The other file is found by position: in "<wav> --reload other" it is arguments[2]. Without
    // it the same file is loaded twice.
    modeStatus =
        runReload(engine, path, arguments.size() >= 3 ? std::filesystem::absolute(arguments[2]).string() : path);
  }
  if (modeStatus) return restored(*modeStatus);
  PreviewPlayer player(engine);
  if (!player.load(path, false)) {
    line("VIRHE: tiedosto ei auennut");
    return restored(1);
  }
  player.setVolume(0.05f);

  AudioGraph& graph = engine.sharedEngine();
  auto mixer = graph.mainMixerNode();
  const double r = graph.outputFormat(mixer).value_or(AudioFormat::standard(48000, 2)).sampleRate;
  // Tapped before playback starts, so that the recording contains the steady stretch used as the
  // baseline.
  auto capture = MeterCapture::tapMainMixer(graph, 384000);
  auto mark = [&](const std::string& name) { capture->mark(name, graph); };
  auto wait = [](double seconds) { MainQueue::runFor(seconds); };
  // A tick takes about 16 ms, so 25 ticks last some 0.4 s and 45 some 0.7 s. These stretches call
  // player.tick(), which the plain waits do not.
  auto ticks = [&](int count) {
    for (int i = 0; i < count; ++i) {
      player.tick();
      MainQueue::runFor(0.016);
    }
  };
  auto heldMs = [](double since) { return (Clock::monotonicSeconds() - since) * 1000; };

  player.resume();
  wait(0.3);
  const double quantum = engine.outputQuantumSeconds();
  line(format(
      "kvantti %.1f ms -> halt-ramppi %.0f ms", quantum * 1000,
      std::max(EngineAudioPlayer::transportFadeSeconds, EngineAudioPlayer::haltRampQuantumFloor * quantum) * 1000));
  // Completes about a second of undisturbed playback; the baseline is later read from 0.3 to 0.9 s
  // of the recording, clear of the first seek.
  wait(0.7);
  mark("seek-etepi");
  player.seek(2.0);
  wait(0.7);
  mark("seek-taakse");
  player.seek(0.5);
  wait(0.7);
  mark("pause");
  player.pause();
  wait(0.4);
  mark("resume");
  player.resume();
  wait(0.7);
  mark("seek-soiton-aikana");
  player.seek(1.2);
  wait(0.7);
  mark("stop");
  player.pause();
  wait(0.4);
  // Has no mark of its own: it comes 0.4 s after the last one, beyond the 0.24 s that the verdict
  // looks at.
  player.resume();
  wait(0.7);
  mark("stop-nappi");
  // Times how long the two calls hold up the calling thread, not how long the sound takes to fade.
  double t = Clock::monotonicSeconds();
  player.pause();
  player.seek(0);
  line(format("stop-nappi piti paasaietta %.0f ms", heldMs(t)));
  ticks(25);
  mark("play-stopin-jalkeen");
  t = Clock::monotonicSeconds();
  player.seek(0.4);
  player.resume();
  line(format("play piti paasaietta %.0f ms", heldMs(t)));
  ticks(45);
  mark("pause-vertailu");
  t = Clock::monotonicSeconds();
  player.pause();
  line(format("pause piti paasaietta %.0f ms", heldMs(t)));
  ticks(25);
  mark("play-pausen-jalkeen");
  player.resume();
  ticks(45);
  mark("nopea-stop-play");
  player.pause();
  player.seek(0.3);
  wait(0.04);
  player.resume();
  ticks(45);
  mark("nopea-pause-play");
  player.pause();
  // Follows the pause directly, so the main loop gets no turn between the two commands.
  player.resume();
  ticks(45);

  const auto [x, marks, fallbacks] = capture->recording();
  graph.removeTap(mixer, 0);
  if (x.size() < 48001) {
    line("VIRHE: kaappaus jai tyhjaksi (" + std::to_string(x.size()) + " naytetta)");
    return restored(1);
  }
  const float measured = maxStep(x, int64_t(0.3 * r), int64_t(0.9 * r));
  // Steady playback with no step at all means nothing was heard: ratios against a floor would
  // then pass a silent transport.
  const bool heard = measured > 0.000001f;
  const float baseline = std::max(measured, 0.000001f);
  line(format("kaapattu %.2f s, perustaso-askel %.6f", double(x.size()) / r, baseline));
  // 60 ms. The window below runs from 60 ms before a mark to 240 ms after it, at 48 kHz from 2880
  // samples before to 11520 after.
  const int64_t w = int64_t(0.06 * r);
  double worstRatio = 0;
  for (const auto& [name, index] : marks) {
    float step = maxStep(x, index - w, index + 4 * w);
    double ratio = step / baseline;
    line(format("%-18s askel %.6f  suhde %5.1fx  %s", name.c_str(), step, ratio, ratioWord(ratio).c_str()));
    worstRatio = std::max(worstRatio, ratio);
  }
  if (!heard) line("VIKA: vakaa toisto oli hiljaista, mitattavaa ei ollut");
  const bool pass = heard && worstRatio < 3;
  line(pass ? "=== TRANSPORT PASS ===" : "=== TRANSPORT: NAPSAHDUKSIA ===");
  // The gesture with the largest step and the neighbourhood of its jump.
  size_t worst = 0;
  // Below any real step, so even a recording without steps selects a mark.
  float worstStep = -1;
  for (size_t i = 0; i < marks.size(); ++i) {
    float s = maxStep(x, marks[i].second - w, marks[i].second + int64_t(0.24 * r));
    if (s > worstStep) {
      worstStep = s;
      worst = i;
    }
  }
  if (!marks.empty()) {
    const int64_t jump = largestStep(x, marks[worst].second - w, marks[worst].second + int64_t(0.24 * r)).at;
    line(format("pahin: %s  hyppy kohdassa %+.1f ms merkista", marks[worst].first.c_str(),
                double(jump - marks[worst].second) / r * 1000));
    const int64_t b = int64_t(0.002 * r);
    for (int k = -8; k <= 8; ++k) {
      // Slices of 2 ms from 16 ms before the jump to 18 ms after it; those before the recording
      // start are clamped and those past its end skipped.
      int64_t start = std::max<int64_t>(jump + k * b, 0);
      int64_t end = std::min<int64_t>(start + b, int64_t(x.size()));
      if (end <= start) continue;
      line(
          format("  %+5.1f ms  amp %.4f %s", double(k * b) / r * 1000, peak(x, start, end), k == 0 ? "<== hyppy" : ""));
    }
  }
  return restored(pass ? 0 : 1);
}

}  // namespace TransportProbe
