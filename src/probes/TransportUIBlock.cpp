// The transport probe's UI-block mode: main-thread stalls and the master output around ten
// gestures on a file with a 440 Hz tone (A) early on and an 880 Hz tone (B) from 6 s.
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
#include "probes/support/ProbeSupport.h"
#include "probes/support/SignalMeasures.h"

#include <algorithm>
#include <cstdio>

namespace TransportProbe {

namespace {

using ProbeSupport::line;

using ProbeSupport::format;
using SignalMeasures::dbfs;
using SignalMeasures::firstSounding;
using SignalMeasures::lastSampleDb;
using SignalMeasures::majority;
using SignalMeasures::maxStep;
using SignalMeasures::peak;
using SignalMeasures::periods;
using SignalMeasures::silence;
using SignalMeasures::silences;
using SignalMeasures::silentBelow;

using UIBlock::Gesture;
using UIBlock::Kind;
using UIBlock::Report;
using UIBlock::Stall;

// The old sound coming back after the level fell more than 15 dB below the baseline peak.
std::optional<std::pair<double, double>> postRampBurst(const std::vector<float>& x, double r, int64_t from,
                                                       int64_t upTo, std::optional<char> oldTone,
                                                       std::optional<char> newTone, double baselineDb) {
  // Works in 10 ms windows, 480 samples at 48 kHz. A rate under 100 Hz would round the window to
  // zero and the loop would never advance, hence the early return.
  const int64_t h = int64_t(0.01 * r);
  const int64_t n = int64_t(x.size());
  if (h <= 0) return std::nullopt;
  // Tones can tell old from new only when both are known and differ. Otherwise isOld accepts every
  // window and the level alone decides.
  const bool apart = oldTone && newTone && *oldTone != *newTone;
  auto isOld = [&](int64_t a, float peak) {
    if (!apart) return true;
    if (peak < silentBelow) return false;
    auto tone = majority(periods(x, r, a, a + h));
    return tone && *tone == *oldTone;
  };
  // m is the lowest window level so far, starting from full scale.
  double m = 0, burstPeak = -200;
  std::optional<int64_t> start;
  int64_t end = 0;
  for (int64_t a = from; a + h <= std::min(upTo, n); a += h) {
    const float p = peak(x, a, a + h);
    const double d = dbfs(p);
    if (!start) {
      // Two conditions in sequence: the level must first have dropped, then risen 12 dB from its
      // lowest point. With a baseline of -20 dBFS and a low of -50, a later window above -38
      // starts the burst, while a low of -30 never arms the test.
      m = std::min(m, d);
      // A rise that stays below the silence threshold is residue, not sound coming back.
      if (m < baselineDb - 15 && d > m + 12 && p >= silentBelow && isOld(a, p)) {
        start = a;
        end = a + h;
        burstPeak = d;
      }
    } else if (p >= silentBelow && isOld(a, p)) {
      // The burst grows window by window until one is silent or carries another tone. Only the
      // first burst is measured, so a second one after a pause is not added to the length.
      end = a + h;
      burstPeak = std::max(burstPeak, d);
    } else {
      break;
    }
  }
  if (!start) return std::nullopt;
  return std::make_pair(double(end - *start) / r * 1000, burstPeak);
}

// One 10 ms strip of levels and tones.
std::pair<std::string, std::string> timeline(const std::vector<float>& x, double r, int64_t from, int64_t to) {
  std::string levels, tones;
  // At least one sample, so that the loop in the strip always moves forward.
  const int64_t h = std::max<int64_t>(int64_t(0.01 * r), 1);
  if (from >= to) return {levels, tones};
  // The end test sits at the bottom, so a range shorter than 10 ms still gives one entry. Levels
  // and tones get one entry per window, which keeps the two strips aligned.
  for (int64_t a = from;; a += h) {
    const float p = peak(x, a, a + h);
    levels += format(" %.0f", dbfs(p));
    if (p < silentBelow) {
      tones += '-';
    } else {
      auto tone = majority(periods(x, r, a, a + h));
      // A dot marks a window that sounds but has no majority tone, as can happen where two tones
      // meet.
      tones += tone ? *tone : '.';
    }
    if (a + h >= to) break;
  }
  return {levels, tones};
}

// Judges the gestures of a report one by one and keeps the worst figures and the fault counts.
struct Judge {
  // A reference, like x below, so the report must outlive the judge.
  const Report& in;
  const std::vector<float>& x;
  const double r;
  const int64_t n;
  // Members are initialised in declaration order, and t1 is computed from t2 and h20 from h.
  // Reordering this line would read values that aren't set yet.
  const int64_t t2, t1, h, h20, t50, t100, t300, t600, t800, t900;
  // The largest step between samples in steady play. It stays 0 until baselineLine runs, and
  // gesture divides by it, so baselineLine has to come first.
  float baseline = 0;
  double B = 0;  // the baseline peak in dBFS
  // The longest stall in ms for each group. Only seekMax and swapMax affect the verdict; the other
  // two are just printed.
  double seekMax = 0, swapMax = 0, otherMax = 0, startupMax = 0;
  // Any one of these above zero fails the run.
  int bursts = 0, clicks = 0, stepCuts = 0, gaps = 0;

  explicit Judge(const Report& report)
      : in(report),
        x(report.x),
        r(report.r),
        n(int64_t(report.x.size())),
        t2(int64_t(0.002 * r)),
        t1(t2 > 1 ? t2 / 2 : 1),
        h(int64_t(0.01 * r)),
        h20(2 * h),
        t50(int64_t(0.05 * r)),
        t100(int64_t(0.1 * r)),
        t300(int64_t(0.3 * r)),
        t600(int64_t(0.6 * r)),
        t800(int64_t(0.8 * r)),
        t900(int64_t(0.9 * r)) {}

  double ms(int64_t samples) const { return double(samples) / r * 1000; }

  // The last sample's level before a silence at `s`; a cut above -40 dBFS counts and is marked.
  double lastSample(int64_t s, int64_t g, std::string& mark) {
    // A finished fade leaves the last sample very quiet. A level still above -40 dBFS means the
    // sound was cut off before it got down.
    const double level = lastSampleDb(x, g, s);
    mark = "";
    if (level > -40) {
      ++stepCuts;
      mark = " <-- ASKELKATKOS";
    }
    return level;
  }

  int countGaps(int64_t from, int64_t upTo) const { return int(silences(x, from, upTo, t2).size()); }

  // The baseline line, from the steady play after the first gesture.
  void baselineLine() {
    // Needs at least one gesture, and the first must start playback, because everything is
    // compared with the sound 300 to 900 ms after it.
    const int64_t p = in.gestures.front().index;
    // The floor keeps the later division valid when the recording is silent there.
    baseline = std::max(maxStep(x, p + t300, p + t900), 0.000001f);
    B = dbfs(peak(x, p + t300, p + t900));
    line(format("kaapattu %.2f s, perustaso huippu %.1f dBFS, askel %.6f; paasaikeen pysahdyksia > 2 ms yhteensa %d",
                double(n) / r, B, baseline, int(in.stalls.size())));
  }

  // The gesture's line (and its strips when it moves the play position).
  void gesture(const Gesture& g, int64_t end) {
    // The length of the stretch where a stall counts against the gesture itself. With a settle of
    // 0.15 s and a ramp of 0.05 s, a seek gets 0.2 s and a swap 0.05 s.
    const double w = g.kind == Kind::seek ? in.settle + in.ramp : g.kind == Kind::swap ? in.ramp : 0.6;
    Stall inRamp, afterRamp;
    for (const auto& s : in.stalls) {
      // s.at is when the stall ended, so the 50 ms margin before the gesture and the tail after it
      // apply to end times.
      if (s.at < g.wall - 0.05 || s.at > g.wall + std::max(w + 0.3, 0.6)) continue;
      // Sorted by when the stall began, not when it ended. For the 0.2 s seek, an 80 ms stall
      // ending at 0.25 s began at 0.17 s and belongs to the ramp, although it ended after it. Each
      // group keeps only its longest stall.
      Stall& group = s.at - s.ms / 1000 < g.wall + w - 0.003 ? inRamp : afterRamp;
      if (s.ms > group.ms) group = s;
    }
    // Start relative to the gesture in ms, negative if the stall was already under way. An empty
    // group gives 0.
    auto startOf = [&](const Stall& s) { return s.ms > 0 ? (s.at - g.wall) * 1000 - s.ms : 0.0; };
    // A reference, so the next line updates the maximum of this gesture's kind.
    double& kindMax = g.kind == Kind::seek ? seekMax : g.kind == Kind::swap ? swapMax : otherMax;
    kindMax = std::max(kindMax, inRamp.ms);
    const bool moves = g.kind == Kind::seek || g.kind == Kind::swap;
    if (moves) startupMax = std::max(startupMax, afterRamp.ms);
    std::string text = format("%-16s kutsu %6.1f ms; pisin pysahdys %6.1f ms (alkaa %+.0f ms)", g.name.c_str(),
                              g.callMs, inRamp.ms, startOf(inRamp));
    if (moves) text += format("; kaynnistys %.1f ms (alkaa %+.0f ms)", afterRamp.ms, startOf(afterRamp));
    // Starts 10 ms early to catch a click right at the command, and stops at the next gesture so
    // its clicks aren't counted here.
    const double ratio = maxStep(x, g.index - h, std::min(g.index + t600, end)) / baseline;
    // At equal level an 880 Hz tone steps about twice as far per sample as a 440 Hz one, so a
    // plain change of tone stays under the factor of 3. A baseline of 0.006 and a step of 0.020
    // give 3.3 and count as a click.
    if (ratio >= 3) ++clicks;
    text += format("; askel %.1fx%s", ratio, ratio >= 3 ? " <-- NAPSUU" : "");
    if (g.kind == Kind::pause) {
      pause(g, end, text);
    } else if (g.kind == Kind::resume) {
      resume(g, end, text);
    } else if (g.kind == Kind::swap) {
      swap(g, end, text);
    } else {
      seek(g, end, text);
    }
    line(text);
    if (moves) {
      // The 20 ms lead shows the old sound before the command, for comparison.
      auto [levels, tones] = timeline(x, r, g.index - h20, std::min(g.index + t600, end));
      line("    dBFS/10ms:" + levels);
      line("    savel/10ms: " + tones + (g.kind == Kind::seek ? "   (alkaa -20 ms; A=440 B=880 -=hiljaa)" : ""));
    }
  }

  void pause(const Gesture& g, int64_t end, std::string& text) {
    std::string mark;
    // Asks for a 20 ms silence, longer than for a swap or seek, since a pause should stay quiet.
    if (auto run = silence(x, g.index, end, h20)) {
      const double L = lastSample(run->start, g.index, mark);
      text += format("; aanta %.0f ms komennon jalkeen, viimeinen nayte %.1f dBFS%s", ms(run->start - g.index), L,
                     mark.c_str());
      // After a pause nothing may sound until the next gesture, so any sounding sample after the
      // silence counts as one burst.
      if (peak(x, run->end, end) >= silentBelow) {
        ++bursts;
        text += " <-- JALKIAANI";
      }
    } else {
      // Reported in words only; the verdict rests on the counters and the stall maxima.
      text += "; EI HILJENE";
    }
  }

  void resume(const Gesture& g, int64_t end, std::string& text) {
    // With no sound found, the index falls back to the end of the gesture's stretch, and the
    // printed delay is then the whole wait.
    const int64_t i = firstSounding(x, g.index, end).value_or(g.index < end ? end : g.index);
    // Keeps the sample lookup below inside the recording; -999 is printed when nothing sounded.
    const bool sounded = i < end && i < n;
    text += format("; viive %.0f ms; 1. nayte %.1f dBFS", ms(i - g.index), sounded ? dbfs(x[size_t(i)]) : -999.0);
  }

  // A file swap: the old sound falls silent, the new one starts, and nothing of the old queue
  // comes back after the ramp.
  void swap(const Gesture& g, int64_t end, std::string& text) {
    std::string mark;
    // The pause between files may be very short, so 1 ms of silence is enough here. The search
    // ends 800 ms after the command or at the next gesture.
    if (auto run = silence(x, g.index, std::min(g.index + t800, end), t1)) {
      const auto [s, e] = *run;
      const double L = lastSample(s, g.index, mark);
      text += format("; vanha hiljenee %+.0f ms (viimeinen nayte %.1f dBFS%s), tauko %.0f ms, uusi alkaa %+.0f ms",
                     ms(s - g.index), L, mark.c_str(), ms(e - s), ms(e - g.index));
      // Starts 2 ms past the end of the silence so that its edge isn't counted as a new gap.
      const int j = countGaps(e + t2, std::min(g.index + t800, end));
      gaps += j;
      text += "; katkot sen jalkeen " + std::to_string(j) + (j > 0 ? " <-- PATKII" : "");
      // Skips the new sound's first 50 ms so its start doesn't colour the level. 0 dB means as
      // loud as the baseline.
      text += format("; uuden taso %.1f dB perustasoon", dbfs(peak(x, e + t50, e + t300)) - B);
      // The search ends where the silence begins, so the new file's start can't be taken for a
      // return of the old one. No tones are given, so only the level decides.
      if (auto burst = postRampBurst(x, r, g.index, s, std::nullopt, std::nullopt, B)) {
        ++bursts;
        text += format("; VANHAN JONON PURSKE rampin jalkeen %.0f ms, huippu %.1f dB perustasoon", burst->first,
                       burst->second - B);
      }
    } else {
      text += "; EI HILJAISUUTTA - vanha ja uusi paallekkain tai vaihto ei tapahtunut";
    }
  }

  // A seek: where the new position's sound begins (by tone, or after a silence), no old sound after
  // it, no gaps, and how far the shown position is from the target.
  void seek(const Gesture& g, int64_t end, std::string& text) {
    std::string mark;
    // The old tone is read from the 100 ms before the command.
    const auto oldTone = majority(periods(x, r, g.index - t100, g.index));
    // The new tone is read from the last 300 ms before the next gesture, when the seek has had
    // time to finish, and never from before the command.
    const auto newTone = majority(periods(x, r, std::max(end - t300, g.index), end));
    std::optional<int64_t> boundary;
    // The tone change marks the boundary when the tones differ. A seek within one tone, like 440
    // to 440, falls back to silence, and without silence there is no boundary and the gap and
    // position checks are skipped.
    if (oldTone && newTone && *oldTone != *newTone) {
      boundary = toneBoundary(g, end, *oldTone, *newTone, text);
    } else if (auto runs = silences(x, g.index, end, t1); !runs.empty()) {
      // The last silence is used, so that sound between two silences counts as old rather than as
      // the new position.
      const auto& run = runs.back();
      text += format("; hiljaisuus %+.0f...%+.0f ms (%.0f ms), uusi alkaa %+.0f ms", ms(run.start - g.index),
                     ms(run.end - g.index), ms(run.end - run.start), ms(run.end - g.index));
      boundary = run.end;
    } else {
      text += "; sama savel, ei hiljaisuutta - rajaa ei voi erottaa";
    }
    // Without a boundary the whole stretch up to the next gesture is searched.
    if (auto burst = postRampBurst(x, r, g.index, boundary.value_or(end), oldTone, newTone, B)) {
      ++bursts;
      text += format("; VANHAN JONON PURSKE rampin jalkeen %.0f ms, huippu %.1f dB perustasoon", burst->first,
                     burst->second - B);
    }
    if (auto run = silence(x, g.index, boundary ? *boundary : std::min(g.index + t600, end), t2)) {
      const double L = lastSample(run->start, g.index, mark);
      text += format("; viimeinen nayte ennen hiljaisuutta %.1f dBFS%s", L, mark.c_str());
    }
    if (boundary) {
      const int64_t b = *boundary;
      const int j = countGaps(b + t2, std::min(b + t800, end));
      gaps += j;
      text += "; katkot " + std::to_string(j) + (j > 0 ? " <-- PATKII" : "");
      // positionError dereferences the target without checking, so this test must stay.
      if (g.target) positionError(g, b, text);
    }
  }

  // The first period of the new tone; old periods after it count as a burst.
  std::optional<int64_t> toneBoundary(const Gesture& g, int64_t end, char oldTone, char newTone, std::string& text) {
    const auto all = periods(x, r, g.index, end);
    // F is the first period of the new tone, Lo the last period of the old tone before it. If the
    // new tone never appears, Lo is simply the last old period.
    std::optional<int64_t> F, Lo;
    for (const auto& rec : all)
      if (rec.tone == newTone) {
        F = rec.index;
        break;
      }
    std::vector<int64_t> late;
    for (const auto& rec : all) {
      if (rec.tone != oldTone) continue;
      if (!F || rec.index < *F) Lo = rec.index;
      if (F && rec.index > *F) late.push_back(rec.index);
    }
    text += format("; vanha loppuu %+.0f ms, uusi (%c) alkaa %+.0f ms", Lo ? ms(*Lo - g.index) : -1.0, newTone,
                   F ? ms(*F - g.index) : -1.0);
    // However many old periods turn up late, the gesture adds one burst.
    if (!late.empty()) {
      ++bursts;
      text +=
          format("; VANHAA UUDEN JALKEEN %d jaksoa, viimeinen %+.0f ms", int(late.size()), ms(late.back() - g.index));
    }
    return F;
  }

  // The shown position against the target once the new sound plays from `b`.
  void positionError(const Gesture& g, int64_t b, std::string& text) const {
    // Converts the boundary sample to clock time using the index and wall time taken together at
    // the command. With 9600 samples at 48 kHz, the new sound begins 0.2 s after g.wall.
    const double x0 = g.wall + double(b - g.index) / r;
    std::vector<double> errors;
    // The expected position is the target plus the time played since the boundary. For target 7.0,
    // a reading of 7.25 taken 0.2 s after it is off by +50 ms. Readings in the first 50 ms are
    // left out while the display catches up.
    for (const auto& [wall, position] : g.positions)
      if (wall > x0 + 0.05 && wall < x0 + 0.45) errors.push_back((position - (*g.target + (wall - x0))) * 1000);
    if (!errors.empty()) {
      // Sorted for the median, so a few stray readings don't move the result; an even count takes
      // the upper middle one.
      std::sort(errors.begin(), errors.end());
      text += format("; sijaintivirhe %+.0f ms (mediaani %d naytetta)", errors[errors.size() / 2], int(errors.size()));
    }
    // Reports the first reading later than 30 ms after the command, which shows how soon the
    // display jumps to the target.
    for (const auto& [wall, position] : g.positions)
      if (wall > g.wall + 0.03) {
        text += format("; naytto 30 ms komennosta %.2f s (kohde %.2f)", position, *g.target);
        break;
      }
  }

  // The stalls after play began, listed; returns the longest one outside every gesture.
  double stallList() const {
    const double playWall = in.gestures.front().wall;
    double outsideMax = 0;
    std::string list = "pysahdykset > 4 ms playsta (s/ms): ";
    bool first = true;
    for (const auto& s : in.stalls) {
      if (s.at <= playWall) continue;
      // Every gesture gets the seek's window here, whatever its kind, so outsideMax covers just
      // the stalls well away from gestures.
      const bool inside = std::any_of(in.gestures.begin(), in.gestures.end(), [&](const Gesture& g) {
        return s.at >= g.wall - 0.05 && s.at <= g.wall + std::max(in.settle + in.ramp + 0.3, 0.6);
      });
      // Stalls of 4 ms or less still count towards the maximum; they are only left out of the
      // printed list.
      if (!inside) outsideMax = std::max(outsideMax, s.ms);
      if (s.ms > 4) {
        list += format(first ? "%.2fs/%.1f" : " %.2fs/%.1f", s.at - playWall, s.ms);
        first = false;
      }
    }
    line(list);
    return outsideMax;
  }

  // The probe's own costs and the summary; true when every gesture behaved.
  bool summary(double outsideMax) const {
    line(format(
        "proben oma tyo paasaikeella: tick enintaan %.1f ms, setVolume (fade-kirjekuori + node.volume) enintaan "
        "%.1f ms, currentPosition enintaan %.1f ms; soittimen pysahdykset eleiden ulkopuolella enintaan %.1f ms; "
        "mittausraja %.1f ms",
        in.tickMax, in.volumeMax, in.positionMax, outsideMax, in.limitMs));
    // Half the ramp in ms, held between 5 and 50. A 60 ms ramp allows 30 ms, a 200 ms ramp 50 ms.
    const double limit = std::max(std::min(in.ramp * 500, 50.0), 5.0);
    // Stalls in other gestures, at startup and outside gestures are printed but don't fail the
    // run.
    const bool pass = bursts == 0 && clicks == 0 && stepCuts == 0 && gaps == 0 && swapMax < limit && seekMax < limit;
    line(
        format("YHTEENVETO: pisin pysahdys rampissa seek %.1f ms, vaihto %.1f ms (raja %.0f ms; soiton perustaso %.1f "
               "ms), muut eleet %.1f ms; kaynnistys (play(from:)) enintaan %.1f ms; purskeita/jalkiaania %d, "
               "napsahduksia %d, askelkatkoksia %d, katkoja %d -> %s",
               seekMax, swapMax, limit, outsideMax, otherMax, startupMax, bursts, clicks, stepCuts, gaps,
               pass ? "PASS" : "VIKA"));
    return pass;
  }
};

}  // namespace

int UIBlock::report(const Report& in) {
  Judge judge(in);
  judge.baselineLine();
  // Each gesture is judged up to the start of the next, the last one to the end of the recording.
  for (size_t gi = 0; gi < in.gestures.size(); ++gi)
    judge.gesture(in.gestures[gi], gi + 1 < in.gestures.size() ? in.gestures[gi + 1].index : judge.n);
  // The stall list is an argument, so it is printed before the summary. The result is an exit
  // status: 0 for a pass.
  return judge.summary(judge.stallList()) ? 0 : 1;
}

// --- the mode -----------------------------------------------------------------------------------------

int runUIBlock(AudioEngine& engine, const std::string& path, const std::vector<std::string>& arguments) {
  // Empty when the key is absent or is the last argument.
  auto valueAfter = [&](const std::string& key) -> std::optional<double> {
    auto it = std::find(arguments.begin(), arguments.end(), key);
    if (it == arguments.end() || it + 1 == arguments.end()) return std::nullopt;
    return AuditionPump::parseNumber(*(it + 1));
  };
  // Given in ms, stored in seconds. This is a static setting of the player class, so it reaches
  // beyond this probe; negative values are ignored.
  if (auto v = valueAfter("--fade"); v && *v >= 0) EngineAudioPlayer::transportFadeSeconds = *v / 1000;
  bool settleOverride = false;
  if (auto v = valueAfter("--settle"); v && *v >= 0) {
    EngineAudioPlayer::seekSettleOverrideSeconds = *v / 1000;
    settleOverride = true;
  }
  const double v = valueAfter("--vol").value_or(0.1);
  // The same settle time goes into the waits and the judging windows, so both follow an override.
  const double settle = EngineAudioPlayer::seekSettleOverrideSeconds.value_or(0.15);
  MeteredPlayer metered(engine, 960000);
  if (!metered.load(path)) return 1;
  // Plain references: the lambdas below capture them, and clang before 16 can't capture a
  // structured binding.
  auto& graph = metered.graph;
  auto& meter = metered.meter;
  auto& capture = metered.capture;
  const double r = metered.rate;
  auto& player = metered.player;
  // The gestures seek to 7.0 s and loop from 7.5 to 9.0 s, so the file must reach past that.
  if (player.sourceDuration() < 10.0) {
    line("VIRHE: testitiedoston on oltava >= 10 s (" + AuditionPump::shortest(player.sourceDuration()) + " s)");
    // The sink is detached on this exit too; the monitor isn't running yet, so there is nothing
    // else to stop.
    meter.setCaptureSink(nullptr);
    return 1;
  }
  player.setVolume(float(v));

  std::vector<Stall> stalls;
  double last = Clock::monotonicSeconds();
  // A 1 ms timer on the main queue fires late whenever the main thread is busy, so the time
  // between two firings is the stall. The lambda writes to last and stalls by reference, so it
  // must be cancelled before they go out of scope.
  auto monitor = MainQueue::repeating(0.001, [&] {
    const double now = Clock::monotonicSeconds();
    const double gap = (now - last) * 1000;
    last = now;
    if (gap > 2) stalls.push_back({now, gap});
  });
  // One second with no gestures shows how late the timer runs on its own. That becomes the
  // measuring limit, and those stalls are then dropped.
  MainQueue::runFor(1.0);
  double limitMs = 0;
  for (const auto& s : stalls) limitMs = std::max(limitMs, s.ms);
  stalls.clear();

  const double quantum = engine.outputQuantumSeconds();
  // The halt ramp can't be shorter than a set number of output quanta. With a floor of 3, a 10 ms
  // quantum and a 20 ms fade, it would be 30 ms.
  const double ramp =
      std::max(EngineAudioPlayer::transportFadeSeconds, EngineAudioPlayer::haltRampQuantumFloor * quantum);
  // Each wait leaves room for the ramp and the sound after it, with a minimum for short ramps. A
  // settle of 0.15 s and a ramp of 0.05 s give 0.65 s, so the seek waits the full 1.0 s.
  const double seekWait = std::max(settle + ramp + 0.45, 1.0), pauseWait = std::max(ramp + 0.25, 0.6),
               swapWait = std::max(ramp + 0.7, 1.2);
  line(format("mittausraja (tyhja paasaie 1 s): %.1f ms; odotukset haku %.2f s, pause %.2f s, vaihto %.2f s", limitMs,
              seekWait, pauseWait, swapWait));
  auto captureURL = DebugOutputCapture::captureURL();
  line(
      format("kvantti %.1f ms, transportFade %.0f ms, lattia %.0f kvanttia -> halt-ramppi %.0f ms, seek-asettuminen "
             "%.0f ms%s, vol %.2f, kaappaus %s",
             quantum * 1000, EngineAudioPlayer::transportFadeSeconds * 1000, EngineAudioPlayer::haltRampQuantumFloor,
             ramp * 1000, settle * 1000, settleOverride ? " (ohitus)" : "", v,
             captureURL ? captureURL->c_str() : "(ei TAMBRELIX_CAPTURE)"));

  std::vector<Gesture> gestures;
  double tickMax = 0, volumeMax = 0, positionMax = 0;
  // Stands in for the UI's refresh loop: about every 16 ms it ticks the player, times each call
  // and lets the main queue run.
  auto run = [&](double seconds) {
    const double deadline = Clock::monotonicSeconds() + seconds;
    while (Clock::monotonicSeconds() < deadline) {
      const double t0 = Clock::monotonicSeconds();
      player.tick();
      const double t1 = Clock::monotonicSeconds();
      tickMax = std::max(tickMax, (t1 - t0) * 1000);
      // The same volume is set again on every round, to measure what the call costs.
      player.setVolume(float(v));
      const double t2 = Clock::monotonicSeconds();
      volumeMax = std::max(volumeMax, (t2 - t1) * 1000);
      // Positions are collected only in the first second after a seek, the part positionError
      // looks at.
      if (!gestures.empty() && gestures.back().kind == Kind::seek && t2 - gestures.back().wall < 1.0) {
        gestures.back().positions.emplace_back(Clock::monotonicSeconds(), player.currentPosition());
        positionMax = std::max(positionMax, (Clock::monotonicSeconds() - t2) * 1000);
      }
      // Without this the main queue would get no turn, and the stall timer would not fire.
      MainQueue::runFor(0.016);
    }
  };
  auto gesture = [&](const std::string& name, Kind kind, std::optional<double> target,
                     const std::function<void()>& call, double wait) {
    Gesture g;
    g.name = name;
    g.kind = kind;
    g.target = target;
    // Index and wall time are read back to back just before the call, because later steps convert
    // between samples and clock time through this pair.
    g.index = capture->indexNow(graph);
    g.wall = Clock::monotonicSeconds();
    call();
    g.callMs = (Clock::monotonicSeconds() - g.wall) * 1000;
    // Added before run, which stores the position readings in the last gesture of the list.
    gestures.push_back(g);
    run(wait);
  };
  auto loopOn = [&](bool allowArm) {
    player.setLoop({.enabled = true, .regionStart = 7.5, .regionEnd = 9.0, .allowArm = allowArm, .seamRendered = true});
  };
  auto loopOff = [&] { player.setLoop({}); };

  // Done outside gesture, so this loop switch before playback isn't recorded or judged.
  loopOn(true);
  run(1.0);
  loopOff();
  run(0.3);
  // Must remain the first gesture: the baseline and the stall list both start from it. Its 1 s
  // wait covers the 900 ms the baseline needs.
  gesture(
      "play", Kind::resume, std::nullopt, [&] { player.resume(); }, 1.0);
  gesture(
      "seek-440->880", Kind::seek, 7.0, [&] { player.seek(7.0); }, seekWait);
  gesture(
      "seek-880->440", Kind::seek, 1.0, [&] { player.seek(1.0); }, seekWait);
  // Stays within one tone on purpose, so this seek is judged by silence instead of tone.
  gesture(
      "seek-440->440", Kind::seek, 0.5, [&] { player.seek(0.5); }, seekWait);
  gesture(
      "pause", Kind::pause, std::nullopt, [&] { player.pause(); }, pauseWait);
  gesture(
      "resume", Kind::resume, std::nullopt, [&] { player.resume(); }, 0.8);
  gesture(
      "seek-->6.5", Kind::seek, 6.5, [&] { player.seek(6.5); }, seekWait);
  gesture(
      "loopmatch-on", Kind::swap, std::nullopt, [&] { loopOn(false); }, swapWait);
  gesture(
      "loopmatch-off", Kind::swap, std::nullopt, [&] { loopOff(); }, swapWait);
  gesture(
      "loppu", Kind::pause, std::nullopt, [&] { player.pause(); }, pauseWait);
  if (captureURL) DebugOutputCapture::finish();

  const std::vector<float> x = capture->recording().samples;
  // Shared by the exits from here on, stopping the timer and detaching the sink.
  auto cleanUp = [&] {
    monitor->cancel();
    meter.setCaptureSink(nullptr);
  };
  // At most one second of samples is treated as an empty capture, since too little remains to
  // judge.
  if (int64_t(x.size()) <= int64_t(r)) {
    line("VIRHE: kaappaus tyhja");
    cleanUp();
    return 1;
  }
  if (captureURL) {
    std::string text = "samplerate " + std::to_string(int64_t(r)) + "\n";
    // One line per gesture with its name and sample index, so the events can be found in the
    // captured audio.
    for (const auto& g : gestures) text += g.name + " " + std::to_string(g.index) + "\n";
    ProbeSupport::require(FileIO::writeAtomically(*captureURL + ".events.txt", text));
  }
  // The values are matched to the report's fields by position, so their order must follow its
  // declaration.
  const int status = UIBlock::report({x, r, gestures, stalls, tickMax, volumeMax, positionMax, limitMs, settle, ramp});
  cleanUp();
  return status;
}

}  // namespace TransportProbe
