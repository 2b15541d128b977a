// The loop export sub-tests of the effect null test: plain loops through pitch shifts (length,
// pitch, a sounding start, laps that are copies of one cycle) and Zozi Vudiz loops through a
// delay (length, joints, a composition fade-in, and how the verifier judges faded files).
#include "probes/FXNullTest.h"
#include "probes/FXNullTestSupport.h"

#include "audition/LoopFadePreparer.h"
#include "platform/files/FileIO.h"
#include "platform/media/AudioFileReader.h"
#include "probes/support/ProjectCopyProbe.h"
#include "render/ExportVerifier.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <vector>

namespace FXNullTest {

namespace {

// What the plain loop test keeps of one export. The two levels are in dB against the middle half
// of channel 0, and wrapRatio counts in units of the signal's own largest steps. All channels stay
// in samples so that a repeated loop can be compared bit by bit with its single cycle.
struct Measure {
  int64_t frames = 0;
  double hz = 0;
  double wrapRatio = 0;
  double headDb = 0;
  double tailDb = 0;
  std::vector<std::vector<float>> samples;
};

constexpr double kExportRate = 48000;
// 480 frames; the same window serves for head and tail.
const int64_t kWindow = int64_t(kExportRate * 0.01);

// RMS of x over [from, to): squares in single precision, summed in double.
double rms(const std::vector<float>& x, int64_t from, int64_t to) {
  double sum = 0;
  for (int64_t i = from; i < to; ++i) {
    float square = x[size_t(i)] * x[size_t(i)];
    sum += double(square);
  }
  // An empty range divides by 1 instead of 0 and yields 0, which levelDb turns into its floor.
  return std::sqrt(sum / double(std::max<int64_t>(to - from, 1)));
}

// The floor keeps silence at a finite -240 dB, so that two levels can still be subtracted.
double levelDb(double value) { return 20 * std::log10(std::max(value, 1e-12)); }

// The signal's own largest steps: the 99.9th percentile of |x[i+1] - x[i]|, floored at 1e-9.
double ownDetail(const std::vector<float>& x) {
  std::vector<float> steps;
  steps.reserve(x.size());
  for (size_t i = 0; i + 1 < x.size(); ++i) steps.push_back(std::fabs(x[i + 1] - x[i]));
  // With fewer than two samples there is no step to take; the floor keeps the callers' division by
  // this value defined.
  if (steps.empty()) return 1e-9;
  std::sort(steps.begin(), steps.end());
  // Leaving out the top 0.1% keeps a few clicks from raising the yardstick they are measured with:
  // of 19199 steps the one at index 19179 is taken, and the 19 sorted after it are ignored.
  size_t at = std::min(steps.size() - 1, size_t(double(steps.size()) * 0.999));
  return std::max(double(steps[at]), double(1e-9f));
}

// Head, tail and wrap of channel 0 against its middle half; `detail` is ownDetail(x).
void measureEnds(const std::vector<float>& x, double detail, double& headDb, double& tailDb, double& wrapRatio) {
  // x must not be empty, since front() and back() are read below; both measure overloads check the
  // length before they call. For 19200 frames the middle half runs from 4800 to 14400.
  const int64_t n = int64_t(x.size());
  const double mid = levelDb(rms(x, n / 4, n - n / 4));
  headDb = levelDb(rms(x, 0, std::min(kWindow, n))) - mid;
  tailDb = levelDb(rms(x, std::max<int64_t>(n - kWindow, 0), n)) - mid;
  // Around 1 or below, the jump from the last sample to the first is no larger than steps the
  // signal makes anyway; a click at the wrap gives a multiple of that.
  wrapRatio = std::fabs(double(x.front()) - double(x.back())) / detail;
}

// Measures a plain loop export through two readings of it: the opened file's length must agree
// with the frames decoded, and a mismatch or a failed read ends in the same RenderFailure. The
// pitch is only right for files at kExportRate.
Measure measure(const std::string& url) {
  auto reader = AudioFileOpener::open(url);
  const int64_t n = reader->length();
  if (n < 3) throw RenderFailure("plain loop pitch: read failed");
  ProjectCopyProbe::Audio audio;
  try {
    audio = ProjectCopyProbe::read(url);
  } catch (const std::exception&) {
    throw RenderFailure("plain loop pitch: read failed");
  }
  if (audio.channels.empty() || audio.frames() != n) throw RenderFailure("plain loop pitch: read failed");
  Measure m;
  m.frames = n;
  const auto& x = audio.channels.front();
  int64_t crossings = 0;
  for (int64_t i = 0; i + 1 < n; ++i)
    if (x[size_t(i)] < 0 && x[size_t(i + 1)] >= 0) ++crossings;
  // A sine rises through zero once per period, so crossings per second are its frequency. Over 0.4
  // s one crossing is worth 2.5 Hz, well inside the 3% the test allows (26.4 Hz at 880 Hz).
  m.hz = double(crossings) / (double(n) / kExportRate);
  measureEnds(x, ownDetail(x), m.headDb, m.tailDb, m.wrapRatio);
  // Moved out last, after everything that reads x, which refers into these channels.
  m.samples = std::move(audio.channels);
  return m;
}

// The figures for a loop through the delay, without the samples. innerRatio stays 0 for a single
// cycle, which has no inner joint, and so passes its limit.
struct M {
  int64_t frames = 0;
  double headDb = 0;
  double tailDb = 0;
  double wrapRatio = 0;
  double innerRatio = 0;
};

M measure(const std::string& url, int cycles) {
  auto audio = ProjectCopyProbe::read(url);
  if (audio.channels.empty() || audio.frames() < 2) throw RenderFailure("loop match + FX: read failed");
  const auto& x = audio.channels.front();
  M m;
  m.frames = audio.frames();
  const double detail = ownDetail(x);
  measureEnds(x, detail, m.headDb, m.tailDb, m.wrapRatio);
  if (cycles >= 2) {
    // First frame of the second cycle: for 288000 frames in two cycles, frame 144000 is compared
    // with 143999.
    const size_t b = size_t(m.frames / cycles);
    m.innerRatio = std::fabs(double(x[b]) - double(x[b - 1])) / detail;
  }
  return m;
}

SelectionExportJob sharedJob(const std::string& source, double end) {
  SelectionExportJob job;
  job.sourceURL = source;
  job.startSeconds = 1.0;
  job.endSeconds = end;
  job.naming = "suffix";
  job.bitDepth = "float32";
  return job;
}

// Samples of `laps` that differ in bits from `one` repeated; -1 when the shapes do not fit.
int64_t lapDifferences(const Measure& laps, const Measure& one, int cycles) {
  // A wrong length or channel count must not look like a match, so it returns -1 and not 0; the
  // caller accepts nothing but 0.
  if (laps.frames != cycles * one.frames || laps.samples.size() != one.samples.size()) return -1;
  int64_t differing = 0;
  for (size_t c = 0; c < one.samples.size(); ++c)
    for (int k = 0; k < cycles; ++k)
      for (int64_t s = 0; s < one.frames; ++s) {
        float a = laps.samples[c][size_t(k * one.frames + s)], b = one.samples[c][size_t(s)];
        // Compares the bits and not the values, so even 0.0 against -0.0 counts as a difference.
        if (std::memcmp(&a, &b, sizeof a) != 0) ++differing;
      }
  return differing;
}

}  // namespace

// Exports 0.4 s of a 440 Hz sine at several pitches and measures each file. Single cycles are
// remembered by their cents, and a repeated export must then consist of exact copies of the
// remembered one. One failed case does not stop the others, but an exception ends the test as
// failed.
bool runPlainLoopPitchExportTest() {
  struct Case {
    double cents;
    int cycles;
  };
  // Order matters: a pitch's single cycle must come before its repeated case, which looks it up
  // and throws when it is not there.
  const Case cases[] = {{1200, 1}, {1200, 4}, {-1200, 1}, {300, 1}, {300, 4}};
  try {
    const auto source =
        writeSineWave(temporaryFile("tambrelix-plainloop-pitch-src.wav"), kExportRate, 440, 2.0, 0.5f, 1);
    std::map<double, Measure> single;
    bool all = true;
    for (const auto& c : cases) {
      auto job = sharedJob(source, 1.4);
      job.fxSnapshot = {PreviewPlayer::FXMode::off, 0, std::nullopt};
      job.pitchCents = c.cents;
      job.cycles = c.cycles;
      job.loopContext = true;
      const auto url = renderSelectionExport(job);
      auto m = measure(url);
      FileIO::removeFile(url).ignore("clean-up of the probe's temporary files");
      // A pitch shift must not change the length: 19200 frames for each cycle, so 76800 for four.
      const int64_t expected = int64_t(c.cycles) * 19200;
      const double target = 440 * std::pow(2.0, c.cents / 1200);
      // For +1200 cents the target is 880 Hz, for -1200 it is 220 Hz. The head may lie at most 0.5
      // dB below the middle, which catches a start that is faded or silent. Tail and wrap are
      // printed but not judged.
      bool pass = m.frames == expected && std::fabs(m.hz - target) < target * 0.03 && m.headDb > -0.5;
      std::string note;
      if (c.cycles == 1) {
        single[c.cents] = m;
      } else {
        auto one = single.find(c.cents);
        if (one == single.end()) throw RenderFailure("plain loop pitch: x1 puuttuu");
        const int64_t d = lapDifferences(m, one->second, c.cycles);
        const auto n = std::to_string(c.cycles);
        note = d == 0 ? " x" + n + " = " + n + " x x1 tavutarkasti"
                      : " x" + n + " EROAA " + n + " x x1:sta (" + std::to_string(d) + " naytetta)";
        pass = pass && d == 0;
      }
      std::printf(
          "plain loop pitch %+.0f ct x%d: frames=%lld (odotus %lld) %.1f Hz (odotus %.1f) alku 10 ms %+.2f dB "
          "loppu %+.2f dB (vaite alku > -0.5) raja %.2fx p99.9 (kayttajan valinta, ei vaite)%s  %s\n",
          c.cents, c.cycles, (long long)m.frames, (long long)expected, m.hz, target, m.headDb, m.tailDb, m.wrapRatio,
          note.c_str(), passText(pass));
      all = all && pass;
    }
    // The same pitches without loopContext, for comparison in the printout. Their figures do not
    // touch the result, though a failed export or read still fails the test.
    for (double cents : {1200.0, 300.0}) {
      auto job = sharedJob(source, 1.4);
      job.fxSnapshot = {PreviewPlayer::FXMode::off, 0, std::nullopt};
      job.pitchCents = cents;
      const auto url = renderSelectionExport(job);
      auto m = measure(url);
      FileIO::removeFile(url).ignore("clean-up of the probe's temporary files");
      std::printf(
          "    vertailu kylmana %+.0f ct (klippi, ei looppia): alku 10 ms %+.2f dB loppu %+.2f dB, raja %.2fx p99.9\n",
          cents, m.headDb, m.tailDb, m.wrapRatio);
    }
    FileIO::removeFile(source).ignore("clean-up of the probe's temporary files");
    return all;
  } catch (const std::exception& error) {
    std::printf("plain loop pitch: FAIL (%s)\n", error.what());
    return false;
  }
}

// Runs three stages: loops through the delay in one and two cycles, one loop with a composition
// fade-in, and the verifier's verdicts on written files. An exception in the first or last stage
// returns false at once; in the fade-in stage it only marks the result, and the verifier stage
// still runs.
bool runLoopMatchFXExportTest(const std::string& delayIdentifier) {
  // Declared ahead of the lambdas, which capture them by reference: source must be written before
  // cyclesJob is called, and clean before verdict is.
  std::string source, clean, broken;
  auto cyclesJob = [&](int cycles, double compositionFadeIn) {
    auto job = sharedJob(source, 4.0);
    job.loopFade = 0.25;
    job.seamFromEnd = true;
    job.fxSnapshot = {PreviewPlayer::FXMode::insert, 1.0, std::nullopt};
    job.fxSlots = {{delayIdentifier, std::nullopt, false, nullptr}};
    job.cycles = cycles;
    job.compositionFadeIn = compositionFadeIn;
    return job;
  };
  // Judged as the export pipeline judges a loop: the clean file is the unprocessed cycle.
  auto verdict = [&](const std::string& file, const std::optional<std::string>& subject) {
    // Every standard exception counts as a rejection, a failed read included. The one case below
    // that must be accepted keeps a verifier that rejects everything from passing.
    try {
      ExportVerifier::Request request;
      request.output = file;
      request.rawCycle = clean;
      request.cycles = 1;
      request.sourceURL = clean;
      request.start = 0;
      request.end = 3;
      request.seamSubject = subject;
      ExportVerifier::verify(request);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  bool all = true;
  try {
    source = writeSineWave(temporaryFile("tambrelix-lmfx-src.wav"), kExportRate, 220, 6.0, 0.4f, 2);
    for (int cycles : {1, 2}) {
      const auto url = renderSelectionExport(cyclesJob(cycles, 0));
      const auto m = measure(url, cycles);
      FileIO::removeFile(url).ignore("clean-up of the probe's temporary files");
      const int64_t expected = int64_t(cycles) * 144000;
      // Both the wrap and the joint between cycles may be up to three times the signal's own
      // largest steps. The length must come out at 3 s per cycle, with nothing added for the
      // effect.
      const bool pass = m.wrapRatio < 3 && m.frames == expected && m.headDb > -1 && m.innerRatio < 3;
      std::printf(
          "loop match + FX x%d: frames=%lld (odotus %lld) alku 10 ms %+.2f dB (vaite > -1)  kierron raja "
          "%.2fx p99.9 (vaite < 3)  kierrosraja %.2fx  %s\n",
          cycles, (long long)m.frames, (long long)expected, m.headDb, m.wrapRatio, m.innerRatio, passText(pass));
      all = all && pass;
    }
  } catch (const std::exception& error) {
    std::printf("loop match + FX: FAIL (%s)\n", error.what());
    return false;
  }

  try {
    const auto url = renderSelectionExport(cyclesJob(1, 2.0));
    M m;
    try {
      m = measure(url, 1);
    } catch (...) {
      // The export is removed even when measuring throws; the rethrow lets the outer handler
      // report it.
      FileIO::removeFile(url).ignore("clean-up of the probe's temporary files");
      throw;
    }
    FileIO::removeFile(url).ignore("clean-up of the probe's temporary files");
    // The middle half spans 0.75 s to 2.25 s and so lies partly inside the 2 s fade, while the
    // tail comes after it. A quiet head with a full tail shows that the fade was applied and the
    // export still went through.
    const bool pass = m.headDb < -30 && m.tailDb > -1;
    std::printf(
        "loop match + FX + kompositio-fade in 2 s: alku 10 ms %+.1f dB (vaite < -30 = oma fade)  loppu 10 ms "
        "%+.2f dB (vaite > -1)  EI hylkaydy  %s\n",
        m.headDb, m.tailDb, passText(pass));
    all = all && pass;
  } catch (const std::exception& error) {
    std::printf("loop match + FX + kompositio-fade in 2 s: FAIL (vienti hylkaytyi: %s)\n", error.what());
    all = false;
  }

  try {
    // 3 s at 220 Hz is exactly 660 periods, so the end leads into the start. The broken file's 52
    // extra frames are about a quarter of the 218-frame period, which leaves a large step at its
    // wrap.
    clean = writeSineWave(temporaryFile("tambrelix-lmfx-clean.wav"), kExportRate, 220, 3.0, 0.4f, 2);
    // 52 frames past a whole number of periods: the last sample no longer leads into the first.
    broken = writeSineWave(temporaryFile("tambrelix-lmfx-broken.wav"), kExportRate, 220, (144052 + 0.5) / kExportRate,
                           0.4f, 2);
    const auto faded = LoopFadePreparer::fadedFile(clean, 1.0, 0, 0, 0);
    // The four verdicts together pin down seamSubject: the same faded file must fail without one,
    // pass with the clean cycle and fail with the broken one. The last verdict shows that the
    // broken seam is rejected without any fade.
    const bool fadedAloneRejected = !verdict(faded, std::nullopt);
    const bool fadedCleanAccepted = verdict(faded, clean);
    const bool fadedBrokenRejected = !verdict(faded, broken);
    const bool brokenRejected = !verdict(broken, std::nullopt);
    const bool pass = fadedAloneRejected && fadedCleanAccepted && fadedBrokenRejected && brokenRejected;
    std::printf(
        "verifier: fade-tiedosto ilman seamSubjectia hylkaytyy (A/B vanha) %s  ehja sauma + fade hyvaksytaan %s  "
        "rikki sauma + fade hylataan %s  rikki sauma ilman fadea hylataan %s  %s\n",
        boolText(fadedAloneRejected), boolText(fadedCleanAccepted), boolText(fadedBrokenRejected),
        boolText(brokenRejected), passText(pass));
    all = all && pass;
  } catch (const std::exception& error) {
    std::printf("loop match + FX: FAIL (%s)\n", error.what());
    return false;
  }
  for (const auto& file : {source, clean, broken})
    FileIO::removeFile(file).ignore("clean-up of the probe's temporary files");
  return all;
}

}  // namespace FXNullTest
