/*
 * Three command-line probes that print what the onset finder returns for a file: the whole map
 * counted at four thresholds, the onsets of a time span drawn as bars, and the nearest onset at
 * five sensitivities. They share no state and return 0 even when the finder gives nothing. The
 * caller must supply the arguments, since at() throws std::out_of_range for a missing one.
 */
#include "probes/TransientProbes.h"

#include <chrono>

#include "analysis/TransientFinder.h"
#include "probes/support/AnalysisProbeText.h"
#include "probes/support/ProbeSupport.h"

using AnalysisProbeText::format;

namespace TransientMapAllProbe {

int run(const std::vector<std::string>& arguments, const std::vector<std::string>&) {
  const auto began = std::chrono::steady_clock::now();
  const auto onsets = TransientFinder::map(arguments.at(0)).value_or(std::vector<TransientFinder::Onset>{});
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  for (float threshold : {0.05f, 0.2f, 0.35f, 0.6f}) {
    int count = 0;
    // The counts are cumulative: a strength of 0.4 is counted at 0.05, 0.2 and 0.35 but not at
    // 0.6.
    for (const auto& onset : onsets) count += onset.strength >= threshold ? 1 : 0;
    ProbeSupport::line(format("kynnys %2.0f %%: %d iskua", threshold * 100.0, count));
  }
  ProbeSupport::line(format("kartta %.0f ms, %d iskua", ms, static_cast<int>(onsets.size())));
  return 0;
}

}  // namespace TransientMapAllProbe

namespace TransientMapProbe {

int run(const std::vector<std::string>& arguments, const std::vector<std::string>&) {
  const double from = AnalysisProbeText::parseNumber(arguments.at(1)).value_or(0.0);
  const double to = AnalysisProbeText::parseNumber(arguments.at(2)).value_or(4.0);
  // The span is turned into a centre and a half-width: 0 to 4 s gives 2 and 2, with 2.5 as the
  // last value.
  const auto onsets = TransientFinder::onsets(arguments.at(0), (from + to) / 2, (to - from) / 2, (to - from) / 2 + 0.5)
                          .value_or(std::vector<TransientFinder::Onset>{});
  for (const auto& onset : onsets) {
    if (onset.strength < 0.06f) continue;
    // Strength 0.5 draws 20 characters and 1.0 draws 40.
    const std::string bar(static_cast<size_t>(onset.strength * 40), '#');
    ProbeSupport::line(format("%8.4f s  %3.0f %%  %s", onset.seconds, onset.strength * 100.0, bar.c_str()));
  }
  return 0;
}

}  // namespace TransientMapProbe

namespace TransientProbe {

int run(const std::vector<std::string>& arguments, const std::vector<std::string>&) {
  const double t = AnalysisProbeText::parseNumber(arguments.at(1)).value_or(0.0);
  for (double s : {0.0, 0.2, 0.5, 0.85, 1.0}) {
    if (auto snapped = TransientFinder::nearestTransient(arguments.at(0), t, s)) {
      ProbeSupport::line(format("sens %.2f -> onset %.4f s (siirto %+.1f ms)", s, *snapped, (*snapped - t) * 1000));
    } else {
      ProbeSupport::line(format("sens %.2f -> ei riittavan kovaa iskua ikkunassa", s));
    }
  }
  return 0;
}

}  // namespace TransientProbe
