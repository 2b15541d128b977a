/*
 * Plays up to six seconds of a file's first channel through a sliding pitch detector, as if the
 * samples arrived live, and prints when a note has held long enough to lock. Each full window
 * passes a level gate, a clarity gate and a harmonic gate before its pitch class is compared with
 * the current candidate. A window that fails a gate drops the candidate, so the hold time has to
 * build up without a break.
 */
#include "probes/KeyNoteProbe.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "analysis/AnalysisFile.h"
#include "analysis/KeyAnalyzer.h"
#include "platform/files/Paths.h"
#include "probes/support/AnalysisProbeText.h"
#include "probes/support/ProbeSupport.h"
#include "probes/support/SignalMeasures.h"

using AnalysisProbeText::format;

namespace KeyNoteProbe {

int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all) {
  const std::string path = AnalysisProbeText::expandTilde(arguments.at(0));
  const std::string name = Paths::lastComponent(path);
  const bool verbose = std::find(all.begin() + 1, all.end(), "--verbose") != all.end();
  auto file = AnalysisFile::open(path);
  if (!file) {
    ProbeSupport::line("avaus epaonnistui");
    return 1;
  }
  const double sr = file->sampleRate();
  const int64_t frames = std::min(static_cast<int64_t>(6 * sr), file->length());
  auto read = frames > 0 ? file->readFirstChannel(0, frames) : std::nullopt;
  if (!read) return 1;
  const std::vector<float>& x = *read;

  const auto began = std::chrono::steady_clock::now();
  std::vector<float> window;
  size_t pos = 0, fresh = 0;
  int candidate = -1;
  double candidateTime = 0, firstClearTime = 0;
  bool firstClear = true;
  while (pos < x.size()) {
    const size_t end = std::min(pos + 512, x.size());
    window.insert(window.end(), x.begin() + static_cast<long>(pos), x.begin() + static_cast<long>(end));
    fresh += end - pos;
    pos = end;
    if (window.size() > 2048) window.erase(window.begin(), window.end() - 2048);
    // Analysis waits for a full 2048-sample window and at least 1024 new samples, so neighbouring
    // windows overlap by half. At 48000 Hz the first result comes at 0.043 s and the next ones
    // 0.021 s apart. Each path that has analysed a window must reset fresh to keep this spacing.
    if (window.size() != 2048 || fresh < 1024) continue;
    double sum = 0;
    for (float v : window) sum += static_cast<double>(v) * v;
    const double level = SignalMeasures::dbfs(std::sqrt(sum / 2048));
    const auto pitch = level < -45 ? std::nullopt : KeyAnalyzer::detectPitch(window, sr, 150, 3000, 0.15f);
    if (!pitch || pitch->clarity < 0.85) {
      candidate = -1;
      fresh = 0;
      continue;
    }
    const double time = static_cast<double>(pos) / sr;
    const double harmonic = KeyAnalyzer::harmonicRatio(window, sr, pitch->hz);
    if (verbose)
      ProbeSupport::line(format("  %.3fs %.1f Hz selk %.3f harm %.2f", time, pitch->hz, pitch->clarity, harmonic));
    if (harmonic < 0.75) {
      candidate = -1;
      fresh = 0;
      continue;
    }
    // Set once, by the first window to pass the gates, and kept even if that candidate is later
    // dropped.
    if (firstClear) {
      firstClearTime = time;
      firstClear = false;
    }
    // Comparing pitch classes rather than frequencies lets the detector jump an octave without
    // restarting the hold.
    const int pc = KeyAnalyzer::pitchClassOf(12 * std::log2(pitch->hz / 440) + 69);
    if (pc == candidate) {
      // At 48000 Hz seven steps make 0.149 s and eight make 0.171 s, so the lock falls on the
      // ninth matching window in a row.
      if (time - candidateTime >= 0.16) {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        ProbeSupport::line(format("%s: ensimmainen selkea savel %.3f s, sovitus %.3f s (%s, %.1f Hz, selkeys %.3f)",
                                  name.c_str(), firstClearTime, time,
                                  KeyAnalyzer::noteNames()[static_cast<size_t>(pc)].c_str(), pitch->hz,
                                  pitch->clarity));
        ProbeSupport::line(format("laskenta-aika koko ajolle %.1f ms", ms));
        return 0;
      }
    } else {
      candidate = pc;
      candidateTime = time;
    }
    fresh = 0;
  }
  ProbeSupport::line(name + ": ei sovitusta");
  return 0;
}

}  // namespace KeyNoteProbe
