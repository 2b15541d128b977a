#pragma once
// How well a loop region of a file joins at its seam, and the end near a given end that joins
// best. Stateless; any thread; each call opens its own reader.
#include <optional>
#include <string>

namespace LoopMatchFinder {

struct Match {
  double start = 0;  // seconds, the start actually used
  double end = 0;    // seconds, a whole frame / sample rate
  double score = 0;  // -infinity when no candidate could be scored
};

// Start snapped to the quietest frame within 0.05 s; ends within +-0.06 s scored by the
// correlation of 20 ms windows, less a slope-mismatch penalty (0.35) and an end-level penalty.
std::optional<Match> bestLoop(const std::string& path, double start, double end);
// Correlation of the 20 ms after the start and the 20 ms before the end.
std::optional<double> seamCorrelation(const std::string& path, double start, double end);

}  // namespace LoopMatchFinder
