// The transport probe's stop-start, loop-match and reload modes.
#include "audio/AudioEngine.h"
#include "audio/DebugOutputCapture.h"
#include "audio/EngineAudioPlayer.h"
#include "audio/OutputMeter.h"
#include "audition/PreviewPlayer.h"
#include "platform/files/FileIO.h"
#include "platform/queues/Clock.h"
#include "platform/queues/MainQueue.h"
#include "probes/MeteredPlayer.h"
#include "probes/TransportProbe.h"
#include "probes/support/AuditionPump.h"
#include "probes/support/MeterCapture.h"
#include "probes/support/OutputWait.h"
#include "probes/support/ProbeSupport.h"
#include "probes/support/SignalMeasures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace TransportProbe {

namespace {

using ProbeSupport::line;

using ProbeSupport::format;
using SignalMeasures::dbfs;
using SignalMeasures::firstSounding;
using SignalMeasures::lastSampleDb;
using SignalMeasures::maxStep;
using SignalMeasures::peak;
using SignalMeasures::rms;
using SignalMeasures::silence;
using SignalMeasures::silences;
using SignalMeasures::silentBelow;

// Uses the first occurrence and takes the next word as it is, even if that is another flag. A flag
// at the end of the line gives none.
std::optional<std::string> valueAfter(const std::vector<std::string>& arguments, const std::string& flag) {
  auto it = std::find(arguments.begin(), arguments.end(), flag);
  if (it == arguments.end() || it + 1 == arguments.end()) return std::nullopt;
  return *(it + 1);
}

bool contains(const std::vector<std::string>& arguments, const std::string& flag) {
  return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

// Ticks of the position timer for a span of the output: one step, then the main loop for 16 ms.
void runTicks(PreviewPlayer& player, const AudioGraph& graph, double seconds,
              const std::function<void()>& before = nullptr) {
  // The span is measured on rendered output and not on the wall clock, so the recorded stretch is
  // what the seconds refer to.
  OutputWait::wait(
      seconds, [&] { return OutputWait::renderedSeconds(graph); },
      [&] {
        // Runs ahead of the tick; the loop-match mode uses it to arm a pending loop from the
        // current position.
        if (before) before();
        player.tick();
        MainQueue::runFor(0.016);
      });
}

}  // namespace

// " 40, ,-5,120" gives 40 and 120: the blank piece and the negative one are dropped without ending
// the scan.
std::vector<double> parseGaps(const std::string& text) {
  std::vector<double> gaps;
  size_t start = 0;
  // The comparison includes the end position, so the piece after a trailing comma is handled too;
  // it is empty, and the missing next comma ends the loop.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t first = piece.find_first_not_of(" \t");
    if (first != std::string::npos) {
      piece = piece.substr(first, piece.find_last_not_of(" \t") - first + 1);
      // A gap is a short wait: negative or huge values would stall the run.
      if (auto v = AuditionPump::parseNumber(piece); v && *v >= 0 && *v <= 60000) gaps.push_back(*v);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return gaps;
}

// --- stop-start ---------------------------------------------------------------------------------

namespace {

struct StopStartSettings {
  double volume = 0.1;
  int repeat = 3;
  std::vector<double> gaps;
  std::optional<std::string> out;
};

// The mode's flags; "--fade" and "--nofloor" set the player's ramps directly.
StopStartSettings stopStartSettings(const std::vector<std::string>& arguments) {
  // Given in milliseconds and stored in seconds: 50 becomes 0.05. The setting is shared by all
  // players, so it must be written before the ramp length is worked out and playback starts.
  if (auto fade = valueAfter(arguments, "--fade"))
    if (auto v = AuditionPump::parseNumber(*fade); v && *v >= 0) EngineAudioPlayer::transportFadeSeconds = *v / 1000;
  // With a floor of 0 quanta the ramp is max(fade, 0), so the fade time alone decides it.
  if (contains(arguments, "--nofloor")) EngineAudioPlayer::haltRampQuantumFloor = 0;
  StopStartSettings settings;
  if (auto v = valueAfter(arguments, "--vol"))
    if (auto parsed = AuditionPump::parseNumber(*v)) settings.volume = *parsed;
  if (auto v = valueAfter(arguments, "--repeat")) {
    auto parsed = AuditionPump::parseNumber(*v);
    // Whole counts only; at least one series, and a bound so a typo cannot run for hours.
    if (parsed && *parsed == std::floor(*parsed)) settings.repeat = int(std::clamp(*parsed, 1.0, 50.0));
  }
  if (auto v = valueAfter(arguments, "--gaps")) {
    settings.gaps = parseGaps(*v);
  } else {
    // One 40 ms gap per repeat, so "--repeat" must have been read by now.
    settings.gaps.assign(size_t(settings.repeat), 40.0);
  }
  settings.out = valueAfter(arguments, "--out");
  return settings;
}

// Stops and restarts, pauses and resumes, then quick stop-plays after the given gaps, each gesture
// marked in the capture.
void playGestures(PreviewPlayer& player, MeterCapture& capture, AudioGraph& graph, const StopStartSettings& settings) {
  // A mark is set just before its command, so its sample index is where the command was given.
  // judgeGestures tells stops from starts by the beginning of these names; renaming one here means
  // changing it there.
  auto mark = [&](const std::string& name) { capture.mark(name, graph); };
  auto run = [&](double seconds) { runTicks(player, graph, seconds); };

  mark("play-alku");
  player.resume();
  run(1.2);
  for (int j = 1; j <= settings.repeat; ++j) {
    mark("stop-" + std::to_string(j));
    player.pause();
    player.seek(0);
    run(0.7);
    mark("play-stopin-jalkeen-" + std::to_string(j));
    player.seek(0.4);
    player.resume();
    // Longer than the 0.8 s that GestureMeasure::start examines after the first sound, which
    // leaves room for the start delay.
    run(1.0);
  }
  for (int k = 1; k <= settings.repeat; ++k) {
    mark("pause-" + std::to_string(k));
    player.pause();
    run(0.7);
    mark("resume-" + std::to_string(k));
    player.resume();
    run(1.0);
  }
  const auto& gaps = settings.gaps;
  for (size_t m = 0; m < gaps.size(); ++m) {
    // The fraction is cut off, so 12.5 is labelled 12. The running number at the end keeps equal
    // gaps apart.
    const std::string G = std::to_string(int64_t(gaps[m]));
    mark("nopea-stop-" + G + "ms-" + std::to_string(m + 1));
    player.pause();
    player.seek(0);
    run(gaps[m] / 1000);
    mark("nopea-play-" + G + "ms-" + std::to_string(m + 1));
    player.resume();
    run(1.0);
  }
  // Closes the window of the last start and is itself judged as a stop.
  mark("loppu");
  player.pause();
  run(0.7);
}

// The marks beside the capture file (or "--out"), and the capture itself to "--out" when no
// capture file was asked for.
void keepRecording(const MeterCapture::Recording& recording, double r, const std::optional<std::string>& captureURL,
                   const std::optional<std::string>& out) {
  std::optional<std::string> eventsPath;
  // The capture file takes precedence over "--out" when both are given.
  if (captureURL) {
    eventsPath = *captureURL + ".events.txt";
  } else if (out) {
    eventsPath = *out + ".events.txt";
  }
  if (eventsPath) {
    // The sample rate comes first because the indexes that follow are in samples. The gesture
    // names contain no spaces, so name and index can be split at the blank.
    std::string text = "samplerate " + std::to_string(int64_t(r)) + "\n";
    for (const auto& [name, index] : recording.events) text += name + " " + std::to_string(index) + "\n";
    ProbeSupport::require(FileIO::writeAtomically(*eventsPath, text));
  }
  // The audio is written only to an absolute path; the test for an empty text protects the look at
  // its first character.
  if (!captureURL && out && !out->empty() && (*out)[0] == '/') ProbeSupport::writeMonoFile(recording.samples, r, *out);
}

// The capture and the figures the gestures are judged against; the worst of them so far.
struct GestureMeasure {
  // Held by reference, so the recording must outlive the measurement.
  const std::vector<float>& x;
  double r;
  // At 48 kHz the four windows are 96, 480, 960 and 38400 samples.
  int64_t n, w2, w10, w20, w800;
  float baseline;
  double worstStop = 0, worstStart = 0;
  int stepCuts = 0, tails = 0, countedGaps = 0;
  // Set by a stop whose silence was found and read by the start after it, so the gestures must be
  // judged in recorded order.
  bool tailFlag = false;

  GestureMeasure(const std::vector<float>& samples, double rate, float base)
      : x(samples),
        r(rate),
        n(int64_t(samples.size())),
        w2(int64_t(0.002 * rate)),
        w10(int64_t(0.01 * rate)),
        w20(int64_t(0.02 * rate)),
        w800(int64_t(0.8 * rate)),
        baseline(base) {}

  // A stop, a pause or the end: how soon it falls silent, its last sample and step, and any
  // sound after the silence before the next gesture.
  void stop(const std::string& name, int64_t t, int64_t next, int64_t windowEnd, bool fast) {
    const auto quiet = silence(x, t, windowEnd, w20);
    if (!quiet) {
      // Reported on its line only: the verdict rests on the gestures that could be measured.
      line(format("%-26s EI HILJENE ennen seuraavaa elett\u00e4 (%.0f ms)", name.c_str(), double(next - t) / r * 1000));
      return;
    }
    const int64_t h = quiet->start;
    const double lastDb = lastSampleDb(x, t, h);
    // Runs from 10 ms before the command to 10 ms past the start of silence, so it covers the ramp
    // as well as the cut at its end.
    const double ratio = maxStep(x, t - w10, h + w10) / baseline;
    worstStop = std::max(worstStop, ratio);
    // -40 dBFS is an amplitude of 0.01. A louder last sample means that the sound was cut off
    // instead of faded out.
    if (lastDb > -40) ++stepCuts;
    bool addedTail = false;
    const std::string detail = afterSilence(h, windowEnd, fast, addedTail);
    line(format("%-26s aanta %.0f ms komennon jalkeen; viimeinen nayte %.1f dBFS%s; askel %.1fx%s%s", name.c_str(),
                double(h - t) / r * 1000, lastDb, lastDb > -40 ? " <-- ASKELKATKOS" : "", ratio,
                ratio < 3 ? "" : " <-- NAPSUU", detail.c_str()));
    std::string profile = "    dBFS/10ms:";
    // The step is kept at 1 or more, because a rate below 100 Hz would make w10 zero and the loop
    // endless.
    for (int64_t b = t; b < h + w10; b += std::max<int64_t>(w10, 1))
      profile += format(" %.0f", dbfs(peak(x, b, b + w10)));
    line(profile);
    tailFlag = addedTail;
  }

  // Sound after a stop's silence at `h`: after-sounds counted as tails, or the next sound of a
  // quick stop-play.
  std::string afterSilence(int64_t h, int64_t windowEnd, bool fast, bool& addedTail) {
    std::string detail;
    // Skips the 20 ms of quiet already established. With silence at 1000 ms and a sound from 1100
    // to 1130 ms, one tail is counted, 100 ms after the silence and 30 ms long, and the search
    // goes on from 1150 ms.
    int64_t p = h + w20;
    for (;;) {
      auto s = firstSounding(x, p, windowEnd);
      if (!s) break;
      // A sound that falls silent again inside the window is a tail, even after a quick stop.
      if (auto q = silence(x, *s, windowEnd, w20)) {
        ++tails;
        addedTail = true;
        detail += format("  JALKIAANI %.0f ms hiljaisuuden jalkeen, kesto %.0f ms, huippu %.1f dBFS",
                         double(*s - h) / r * 1000, double(q->start - *s) / r * 1000, dbfs(peak(x, *s, q->start)));
        p = q->start + w20;
        continue;
      }
      // This sound lasts to the end of the window. After a quick stop the window includes the
      // restart, so it is the new playback; after an ordinary stop nothing should sound, so it is
      // a tail.
      if (fast) {
        detail += format("  uusi aani %.0f ms hiljaisuuden jalkeen", double(*s - h) / r * 1000);
      } else {
        ++tails;
        addedTail = true;
        detail += format("  JALKIAANI %.0f ms hiljaisuuden jalkeen, jatkuu ikkunan loppuun, huippu %.1f dBFS",
                         double(*s - h) / r * 1000, dbfs(peak(x, *s, windowEnd)));
      }
      break;
    }
    return detail;
  }

  // A start or a resume: its delay, first sample, step and gaps; one gap after a quick stop whose
  // ramp had ended is the planned pause, not a stall.
  void start(const std::string& name, int64_t t, int64_t next) {
    auto s = firstSounding(x, t, next);
    if (!s) {
      line(format("%-26s EI AANTA (%.0f ms)", name.c_str(), double(next - t) / r * 1000));
      return;
    }
    // The examined span ends at the earliest of 0.8 s after the first sound, the next gesture and
    // the end of the recording.
    const int64_t e = std::min({*s + w800, next, n});
    const double ratio = maxStep(x, *s, e) / baseline;
    worstStart = std::max(worstStart, ratio);
    int gapCount = 0;
    double gapMs = 0;
    std::optional<int64_t> resumption;
    for (const auto& gap : silences(x, *s + w2, e, w2)) {
      ++gapCount;
      gapMs += double(gap.end - gap.start) / r * 1000;
      // A gap that reaches the end of the span has no sound after it and so marks no resumption.
      // Later gaps overwrite earlier ones, so the last one counts.
      if (gap.end < e) resumption = gap.end;
    }
    // Looks 2 ms to either side of the command. If the output still sounds there, the first sound
    // found belongs to the ramp of the preceding stop and not to this start.
    const bool commandSilent = peak(x, t - w2, t + w2) < silentBelow;
    // One gap is then expected: the ramp runs out, a pause follows and the new sound begins. A
    // tail after the preceding stop cancels the allowance.
    const bool planned = gapCount == 1 && !commandSilent && !tailFlag;
    if (!planned) countedGaps += gapCount;
    // If the old ramp ends 30 ms after the command and new sound begins at 50 ms, the delay is
    // reported as 50 ms, not as 0.
    const int64_t onset = resumption.value_or(*s);
    const double firstDb = onset < n ? dbfs(x[size_t(onset)]) : -180;
    line(format("%-26s viive %.0f ms; 1. nayte %.1f dBFS; askel 10 ms sisalla %.1fx%s; katkot %d (%.0f ms)%s",
                name.c_str(), double(onset - t) / r * 1000, firstDb, ratio, ratio < 3 ? "" : " <-- NAPSUU", gapCount,
                gapMs,
                gapCount == 0 ? ""
                : planned     ? " (suunniteltu tauko rampin ja uuden aanen valissa)"
                              : " <-- PATKII"));
    std::string rise = "    nousu dBFS/2ms:";
    for (int64_t b = onset; b < onset + w10; b += std::max<int64_t>(w2, 1))
      rise += format(" %.0f", dbfs(peak(x, b, b + w2)));
    line(rise);
  }

  // The summary line; true when every gesture behaved.
  bool summary() const {
    const bool pass = worstStop < 3 && worstStart < 3 && stepCuts == 0 && tails == 0 && countedGaps == 0;
    line(
        format("YHTEENVETO: stop pahin askel %.1fx, start pahin askel %.1fx, askelkatkoksia %d, jalkiaania %d, katkoja "
               "%d -> %s",
               worstStop, worstStart, stepCuts, tails, countedGaps, pass ? "PASS" : "VIKA"));
    return pass;
  }
};

}  // namespace

bool judgeGestures(const std::vector<float>& x, const std::vector<std::pair<std::string, int64_t>>& events, double r) {
  const int64_t n = int64_t(x.size());
  // Needs at least one event. The first is the initial play, which lasts 1.2 s, so the baseline
  // span from 0.3 to 1.0 s ends before the first stop.
  const int64_t a = events.front().second;
  const float baseline = std::max(maxStep(x, a + int64_t(0.3 * r), a + int64_t(r)), 0.000001f);
  line(format("kaapattu %.2f s, perustaso: huippu %.1f dBFS, askel %.6f", double(n) / r,
              dbfs(peak(x, a + int64_t(0.3 * r), a + int64_t(r))), baseline));
  GestureMeasure measure(x, r, baseline);
  for (size_t i = 0; i < events.size(); ++i) {
    const auto& [name, t] = events[i];
    const int64_t next = i + 1 < events.size() ? events[i + 1].second : n;
    // rfind with position 0 tests only the beginning of the name. "nopea-stop" therefore needs its
    // own test, and "play-stopin-jalkeen" counts as a start.
    const bool stopping = name.rfind("stop", 0) == 0 || name.rfind("pause", 0) == 0 ||
                          name.rfind("nopea-stop", 0) == 0 || name == "loppu";
    if (stopping) {
      const bool fast = name.rfind("nopea-stop", 0) == 0;
      // For a quick stop the window runs past the restart that follows, up to the gesture after
      // it, because the silence may begin only after the restart command.
      const int64_t windowEnd = fast && i + 2 < events.size() ? events[i + 2].second : next;
      measure.stop(name, t, next, windowEnd, fast);
    } else {
      measure.start(name, t, next);
    }
  }
  return measure.summary();
}

int runStopStart(AudioEngine& engine, const std::string& path, const std::vector<std::string>& arguments) {
  // Read before the player is set up, because it also changes the shared ramp settings.
  const auto settings = stopStartSettings(arguments);

  MeteredPlayer metered(engine, 1920000);
  if (!metered.load(path)) return 1;
  // The names bind to the members of metered in their declared order, without copying; reordering
  // them there changes what each name means here.
  auto& [graph, meter, capture, r, player] = metered;
  player.setVolume(float(settings.volume));
  if (contains(arguments, "--pitch200")) player.setPitch(200);
  const double quantum = engine.outputQuantumSeconds();
  // The longer of the two wins: a fade of 20 ms against a floor of 3 quanta of 10 ms gives 30 ms.
  const double ramp =
      std::max(EngineAudioPlayer::transportFadeSeconds, EngineAudioPlayer::haltRampQuantumFloor * quantum);
  auto captureURL = DebugOutputCapture::captureURL();
  line(format(
      "kvantti %.1f ms, transportFade %.0f ms, lattia %.0f kvanttia -> halt-ramppi %.0f ms, vol %.2f, kaappaus %s",
      quantum * 1000, EngineAudioPlayer::transportFadeSeconds * 1000, EngineAudioPlayer::haltRampQuantumFloor,
      ramp * 1000, settings.volume, captureURL ? captureURL->c_str() : "(ei TAMBRELIX_CAPTURE)"));

  playGestures(player, *capture, graph, settings);
  // The capture is finished before the marks file is written beside it.
  if (captureURL) DebugOutputCapture::finish();

  const auto recording = capture->recording();
  meter.setCaptureSink(nullptr);
  // At least a second is needed, as the baseline is read from the first second after the initial
  // play.
  if (int64_t(recording.samples.size()) <= int64_t(r)) {
    line("VIRHE: kaappaus tyhja");
    return 1;
  }
  // The fallbacks are subtracted to leave the marks placed by the clock: 20 marks with 1 fallback
  // print 19/20.
  line("tap-puskuri " + std::to_string(OutputMeter::tapFrames) + " framea; merkkeja kellosta " +
       std::to_string(recording.events.size() - size_t(recording.fallbacks)) + "/" +
       std::to_string(recording.events.size()));
  keepRecording(recording, r, captureURL, settings.out);
  return judgeGestures(recording.samples, recording.events, r) ? 0 : 1;
}

// --- loop match -------------------------------------------------------------------------------------

int runLoopMatch(AudioEngine& engine, const std::string& path, bool pitch200) {
  PreviewPlayer player(engine);
  if (!player.load(path, false)) {
    line("VIRHE: ei auennut");
    return 1;
  }
  player.setVolume(0.05f);
  AudioGraph& graph = engine.sharedEngine();
  auto mixer = graph.mainMixerNode();
  const double r = graph.outputFormat(mixer).value_or(AudioFormat::standard(48000, 2)).sampleRate;
  // Tapped before the first play; the marks are then positions in this one recording.
  auto capture = MeterCapture::tapMainMixer(graph, 0);
  auto mark = [&](const std::string& name) { capture->mark(name, graph); };
  auto run = [&](double seconds) {
    runTicks(player, graph, seconds, [&] { player.checkPendingLoopArm(player.currentPosition()); });
  };
  if (pitch200) player.setPitch(200);
  player.setLoop({.enabled = true, .regionStart = 1.5, .regionEnd = 3.0, .seamRendered = true});
  player.seek(1.5);
  player.resume();
  run(1.0);
  line(format("tila: soi=%s kohta=%.2f", player.isPlaying() ? "kylla" : "ei", player.currentPosition()));
  mark("stop");
  player.pause();
  player.seek(0);
  run(0.4);
  // The first restart begins at the region's own start, so it plays inside the loop from its first
  // sample.
  mark("A play valinnan alusta");
  player.seek(1.5);
  player.resume();
  run(1.0);
  mark("stop2");
  player.pause();
  player.seek(0);
  run(0.4);
  mark("B play alusta");
  player.resume();
  // Starting from 0, playback reaches the region at 1.5 s, so 2.6 s of output goes about 1.1 s
  // into it.
  run(2.6);
  mark("loppu");
  player.pause();
  run(0.3);

  const auto [x, marks, fallbacks] = capture->recording();
  graph.removeTap(mixer, 0);
  const int64_t n = int64_t(x.size());
  const int64_t w5 = int64_t(0.005 * r);
  line(format("kaapattu %.2f s", double(n) / r));
  const int64_t B = int64_t(0.25 * r);
  std::string profile = "taso/250ms:";
  if (n > B && B > 0) {
    // Slices of 250 ms; the first is printed whenever the recording is longer than that, and an
    // incomplete one at the end is left out.
    for (int64_t k = 0; k == 0 || (k + 1) * B < n; ++k) profile += format(" %.3f", double(rms(x, k * B, (k + 1) * B)));
  }
  line(profile);
  std::string list = "merkit:";
  for (size_t i = 0; i < marks.size(); ++i)
    list += (i ? ", " : " ") + marks[i].first + "@" + format("%.2f", double(marks[i].second) / r);
  line(list);
  bool heard = false;
  for (size_t i = 0; i < marks.size(); ++i) {
    const auto& [name, index] = marks[i];
    // Only the two restarts are compared. The other marks begin with lower-case letters and are
    // passed over.
    if (name.rfind("A", 0) != 0 && name.rfind("B", 0) != 0) continue;
    // The first 250 ms after the mark are left out, so the delay and rise of the restart do not
    // count as a dip.
    const int64_t D = index + B;
    const int64_t E = i + 1 < marks.size() ? marks[i + 1].second : n;
    // Spans of 20 ms or less are too short to compare. The test on w5 also keeps the loop below
    // from standing still at a very low rate.
    if (E - D <= 4 * w5 || w5 <= 0) continue;
    std::vector<float> levels;
    for (int64_t s = D; s + w5 < E; s += w5) levels.push_back(rms(x, s, s + w5));
    if (levels.empty()) continue;
    std::vector<float> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    // With an even number of levels this is the upper of the middle two: the third of four.
    float median = sorted[sorted.size() / 2];
    heard = heard || median > 0.000001f;
    // Keeps the divisions below from dividing by zero when the passage is silent.
    median = median <= 0.000000001f ? 0.000000001f : median;
    // Higher than any minimum that can occur, since the smallest level never exceeds the median;
    // the first comparison that matters replaces it.
    double dip = 9;
    size_t dipAt = 0;
    for (size_t k = 0; k < levels.size(); ++k)
      if (levels[k] / median < dip) {
        dip = levels[k] / median;
        dipAt = k;
      }
    // Compares the whole span with its own first 100 ms. Those are part of the span, so an audible
    // passage gives at least 1, and a larger figure means a bigger step came later.
    const double stepRatio =
        maxStep(x, D, E) / std::max(maxStep(x, D, std::min(D + int64_t(0.1 * r), E)), 0.000000001f);
    // The time counts from the start of the examined span: a dip in slice 20 prints 100 ms, which
    // is 350 ms after the mark.
    line(format("%-24s taso-kuoppa min %.2f x mediaani (%.0f ms alusta+250)  askel %.1fx", name.c_str(), dip,
                double(dipAt) * double(w5) / r * 1000, stepRatio));
  }
  // Restarts that played nothing leave nothing to compare: not a measurement.
  if (!heard) {
    line("VIKA: uudelleenkaynnistykset olivat hiljaisia");
    return 1;
  }
  return 0;
}

// --- reload -----------------------------------------------------------------------------------------

int runReload(AudioEngine& engine, const std::string& path, const std::string& other) {
  PreviewPlayer player(engine);
  player.load(path, true);
  player.setVolume(0.05f);
  // The tap adds to these figures while level() reads and clears them, possibly on different
  // threads, hence the lock.
  struct Energy {
    std::mutex lock;
    double energy = 0;
    int64_t count = 0;
  };
  // The tap holds its own share, so the figures stay alive as long as the callback does.
  auto energy = std::make_shared<Energy>();
  AudioGraph& graph = engine.sharedEngine();
  auto mixer = graph.mainMixerNode();
  graph.installTap(mixer, 0, 1024, [energy](const PcmBuffer& buffer, const AudioTime&) {
    if (buffer.channelCount() == 0) return;
    double sum = 0;
    // Summed before the lock is taken, so the audio callback holds it only for two additions.
    for (uint32_t i = 0; i < buffer.frameLength(); ++i) sum += double(buffer.channel(0)[i]) * buffer.channel(0)[i];
    std::lock_guard guard(energy->lock);
    energy->energy += sum;
    energy->count += buffer.frameLength();
  });
  // Gives the RMS level since the previous call and starts over, so each call must follow exactly
  // one phase. A mean square of 0.0025 gives 0.05; no samples give 0.
  auto level = [&] {
    std::lock_guard guard(energy->lock);
    float v = energy->count >= 1 ? float(std::sqrt(energy->energy / double(energy->count))) : 0.0f;
    energy->energy = 0;
    energy->count = 0;
    return v;
  };
  auto run = [&](double seconds) { runTicks(player, graph, seconds); };
  std::vector<float> levels;
  run(1.0);
  levels.push_back(level());
  player.load(other, true);
  // Set again after the load so that both files are measured at the same volume.
  player.setVolume(0.05f);
  run(1.0);
  levels.push_back(level());
  player.setLoop({.enabled = true, .regionStart = 1.0, .regionEnd = 2.0});
  run(1.0);
  levels.push_back(level());
  // Removed once the third level is taken; the figures below are finished values.
  graph.removeTap(mixer, 0);
  line(format("ensimmainen soitin / toinen soitin / tavallinen loop: %.4f / %.4f / %.4f", levels[0], levels[1],
              levels[2]));
  // A phase that played nothing is a failed reload, not a level to report.
  if (std::any_of(levels.begin(), levels.end(), [](float v) { return !(v > 0.000001f); })) {
    // The negated comparison also catches a level that is not a number, which a plain "less than"
    // would let pass.
    line("VIKA: vaihe ilman aanta");
    return 1;
  }
  return 0;
}

}  // namespace TransportProbe
