/*
 * Replays one mono signal in 4096-sample blocks through two key estimators and reports how soon
 * each settles on a key. run builds the signal, either generated noise or at most the first 12
 * seconds of a file, and hands it to simulate once per method. simulate codes each accepted
 * estimate as a number, counts equal ones in a row and returns at the first lock, with the last
 * six log entries attached.
 */
#include "probes/KeyLatencyProbe.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>

#include "analysis/AnalysisFile.h"
#include "analysis/KeyAnalyzer.h"
#include "analysis/KeyAnalyzerRunning.h"
#include "platform/files/Paths.h"
#include "probes/support/AnalysisProbeText.h"
#include "probes/support/ProbeSupport.h"

using AnalysisProbeText::format;

namespace KeyLatencyProbe {

namespace {

std::string lastSix(const std::vector<std::string>& log) {
  std::string joined;
  const size_t from = log.size() > 6 ? log.size() - 6 : 0;
  for (size_t i = from; i < log.size(); ++i) {
    if (i > from) joined += " | ";
    joined += log[i];
  }
  return joined;
}

// Gates the running estimate on level: the mean square of up to six latest frame RMS values must
// reach -50 dB, else there is no estimate. The 1e-12 floor keeps log10 away from zero, so pure
// silence reads as -120 dB.
std::optional<KeyAnalyzer::Result> runningEstimate(const KeyAnalyzer::Running& running) {
  const auto& rms = running.frameRms();
  if (rms.empty()) return std::nullopt;
  const size_t take = std::min<size_t>(6, rms.size());
  double sum = 0;
  for (size_t i = rms.size() - take; i < rms.size(); ++i) sum += static_cast<double>(rms[i]) * rms[i];
  if (10.0 * std::log10(std::max(sum / static_cast<double>(take), 1e-12)) < -50.0) return std::nullopt;
  return running.estimate();
}

}  // namespace

std::string simulate(std::span<const float> m, double sr, bool runningMethod) {
  auto running = KeyAnalyzer::Running::make(sr, 6);
  if (runningMethod && !running) return "ei sovitusta\n    ";
  const double interval = runningMethod ? 0.25 : 1.0;
  double next = interval;
  std::vector<std::string> log;
  int runLength = 0;
  int lastKey = -1;  // pitch class + 12 for minor; −1 none
  std::deque<float> window;
  const auto windowLimit = static_cast<size_t>(sr * 6);

  for (size_t s = 0; s < m.size(); s += 4096) {
    const size_t e = std::min(s + 4096, m.size());
    const double t = static_cast<double>(e) / sr;
    if (runningMethod) {
      running->append(m.subspan(s, e - s));
    } else {
      window.insert(window.end(), m.begin() + static_cast<long>(s), m.begin() + static_cast<long>(e));
      while (window.size() > windowLimit) window.pop_front();
    }
    // t is the end of the block, so a check can run slightly late: at 48000 Hz the 0.25 s check
    // comes after three blocks, at 0.256 s. next moves on before the continue statements below,
    // since a skipped check would otherwise repeat forever.
    while (next <= t) {
      next += interval;
      std::optional<KeyAnalyzer::Result> estimate;
      if (runningMethod) {
        if (running->secondsAnalysed() < 1.0) continue;
        estimate = runningEstimate(*running);
      } else {
        if (static_cast<double>(window.size()) / sr < 2.0) continue;
        const std::vector<float> samples(window.begin(), window.end());
        estimate = KeyAnalyzer::estimateKey(KeyAnalyzer::chroma(samples, sr, 55));
      }
      // A missing or weak estimate breaks the run, so equal keys on either side of it don't add
      // up.
      if (!estimate || estimate->confidence < 0.3) {
        log.push_back(format("%.2fs -", t));
        runLength = 0;
        lastKey = -1;
        continue;
      }
      // keyIndex 9 gives 9 in major and 21 in minor, so a change of mode restarts the count.
      const int key = estimate->keyIndex + (estimate->isMinor ? 12 : 0);
      runLength = lastKey == key ? runLength + 1 : 1;
      lastKey = key;
      log.push_back(format("%.2fs %s %.2f", t, estimate->name().c_str(), estimate->confidence));
      // Two equal keys in a row lock, except for a running estimate below 0.75 confidence, which
      // needs four in a row and at least 2.5 s of signal. The confidence tested is that of the
      // latest estimate.
      const bool locked =
          (runningMethod && estimate->confidence < 0.75) ? (t >= 2.5 && runLength >= 4) : runLength >= 2;
      if (locked) {
        return format("SOVITUS %.2f s (%s, luottamus %.2f)", t, estimate->name().c_str(), estimate->confidence) +
               "\n    " + lastSix(log);
      }
    }
  }
  return "ei sovitusta\n    " + lastSix(log);
}

int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all) {
  const std::string path = AnalysisProbeText::expandTilde(arguments.at(0));
  std::optional<double> noiseDb;
  for (size_t i = 1; i + 1 < all.size(); ++i) {
    if (all[i] == "--noise-db") {
      noiseDb = AnalysisProbeText::parseNumber(all[i + 1]);
      break;
    }
  }
  std::vector<float> mono;
  double rate = 48000;
  if (noiseDb) {
    // Uniform noise over ±a has an RMS of a/√3, so the factor 1.732 brings the RMS to the
    // requested level: -20 dB gives an RMS of 0.1 and a = 0.1732.
    const double a = std::pow(10.0, *noiseDb / 20.0) * 1.732;
    std::mt19937 generator(20240601);  // seeded so runs repeat
    std::uniform_real_distribution<double> uniform(-a, std::nextafter(a, HUGE_VAL));
    mono.resize(384000);
    for (float& v : mono) v = static_cast<float>(uniform(generator));
  } else {
    auto file = AnalysisFile::open(path);
    if (!file) {
      ProbeSupport::line("avaus epaonnistui");
      return 1;
    }
    rate = file->sampleRate();
    const int64_t frames = std::min(static_cast<int64_t>(12 * rate), file->length());
    auto read = frames > 0 ? file->readMono(0, frames) : std::nullopt;
    if (!read) return 1;
    mono = std::move(*read);
  }
  ProbeSupport::line(Paths::lastComponent(path));
  ProbeSupport::line("  vanha: " + simulate(mono, rate, false));
  ProbeSupport::line("  uusi:  " + simulate(mono, rate, true));
  return 0;
}

}  // namespace KeyLatencyProbe
