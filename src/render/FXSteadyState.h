#pragma once
// The repetition of a loop that sounds like the loop in steady state through effects: the loop
// is rendered repeated, longer each pass, until its last repetition no longer differs from the
// one before it; effects that never settle get the repetition whose own wrap is smoothest.
// Stateless; runs on the export's render thread (cancel through its ExportProgress context).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace FXSteadyState {

struct Outcome {
  int chosenCycle = 0;
  bool stagnated = false;
  std::string url;
  int warmCycles = 0;
  int passes = 0;
  double residualDb = 0;
  bool converged = false;
  int64_t renderedFrames = 0;
  int64_t cycleFrames = 0;
};

// Takes a file and returns the file processed by the effects with the same timing (it may return
// its input unchanged); may throw.
using Process = std::function<std::string(const std::string&)>;

// Repetition counts for a cycle of the given seconds: the warm-up cap while growing, the cap of
// the search phase and the first warm-up (about two seconds).
struct Limits {
  int maxWarm = 1;
  int maxTotal = 1;
  int firstWarm = 1;
  bool operator==(const Limits&) const = default;
};
Limits limits(double cycleSeconds);

// The exported one-cycle file (owned by the caller) and how it was found. Throws
// RenderFailure ("Empty loop cycle", "Steady-state FX render came out
// short", "Could not allocate steady-state buffers"), ExportProgress::Cancelled, and what
// process, reading and writing throw.
Outcome renderCycle(const std::string& cycleURL, const Process& process);

// The energy of repetition lastIndex minus repetition lastIndex - 1, relative to the energy of
// the last, in dB (at least -200; -200 for a silent last repetition or no cycle).
double residualDb(const std::string& path, int64_t cycleFrames, int lastIndex);
// How far the jump across the wrap of repetition `index` stands out from the repetition's own
// second differences (99.9th percentile), the largest over the channels; none for cycles of
// fewer than 5 or more than 4,000,000 frames and for files that cannot be read in full.
std::optional<double> wrapRatio(const std::string& path, int64_t cycleFrames, int index);
// The next warm-up count after a pass with `current` warm repetitions and that residual.
int nextWarm(int current, double residualDb, int cap);

}  // namespace FXSteadyState
