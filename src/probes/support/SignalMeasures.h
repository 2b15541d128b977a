#pragma once
// Measures the audio probes take of a captured signal (one channel of float samples, indices
// into it). Every range is clamped to the signal, so a window reaching past either end measures
// what it covers.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace SignalMeasures {

// Samples below this magnitude count as silent.
constexpr float silentBelow = 0.00001f;

// 20 · log10 |v|, with |v| floored at 1e-9 (-180 dB).
double dbfs(double v);

// Largest |x[i]| for i in [from, to); 0 when empty.
float peak(const std::vector<float>& x, int64_t from, int64_t to);

// The largest |x[i] − x[i−1]| for i in [max(from, 1), to) and the first i where it occurs
// (max(from, 1) when every step there is 0 or the range is empty).
struct Step {
  float size = 0;
  int64_t at = 0;
};
Step largestStep(const std::vector<float>& x, int64_t from, int64_t to);
inline float maxStep(const std::vector<float>& x, int64_t from, int64_t to) { return largestStep(x, from, to).size; }

// |x[i + 1] − x[i]| for every i.
std::vector<float> steps(const std::vector<float>& x);
// Of step magnitudes: the largest, the median (element size/2 once sorted) and the 99.9th
// percentile (element size·999/1000); all 0 for none.
struct StepSpread {
  float largest = 0;
  float median = 0;
  float p999 = 0;
};
StepSpread stepSpread(std::vector<float> steps);

// RMS of [from, to), summed in double precision; 0 when empty.
float rms(const std::vector<float>& x, int64_t from, int64_t to);
// RMS of the window [centre − width/2, centre + width/2), summed in single precision; 0 when
// the window misses the signal.
float centredRms(const std::vector<float>& x, int64_t centre, int64_t width);
// How far the level sinks around `at`: the lowest centred RMS within ±10 ms of it (in steps of
// a quarter width) over the louder of the windows width + 40 ms before and after; 1 when both
// of those are silent (RMS 0.000001 or below).
float energyDip(const std::vector<float>& x, double rate, int64_t at, int64_t width);

// First index in [from, to) that is not silent.
std::optional<int64_t> firstSounding(const std::vector<float>& x, int64_t from, int64_t to);

// A silent stretch [start, end): end is the first sounding sample after it, or the end of the
// searched range.
struct Silence {
  int64_t start = 0;
  int64_t end = 0;
  bool operator==(const Silence&) const = default;
};
// The first silent run in [from, upTo) at least `hold` samples long (at least one).
std::optional<Silence> silence(const std::vector<float>& x, int64_t from, int64_t upTo, int64_t hold);
// Every such run in turn, each searched from one past the end of the one before: the gaps.
std::vector<Silence> silences(const std::vector<float>& x, int64_t from, int64_t upTo, int64_t hold);

// Level in dBFS of the last sounding sample before a silence that starts at `silenceStart`,
// looking back to just after `after`; when none sounds there, of the sample at `after` (or just
// before the silence, if that is earlier). -180 outside the signal.
double lastSampleDb(const std::vector<float>& x, int64_t after, int64_t silenceStart);

// One cycle between upward zero crossings louder than 0.0001, from `index`, named by its pitch:
// 'A' for 380-520 Hz, 'B' for 780-980 Hz, '?' otherwise (the probes' test tones are 440 and
// 880 Hz).
struct Period {
  int64_t index = 0;
  char tone = '?';
};
std::vector<Period> periods(const std::vector<float>& x, double rate, int64_t from, int64_t to);
// The tone most periods carry (on a tie the first of ?, A, B); none for no periods.
std::optional<char> majority(const std::vector<Period>& records);

// Fundamental period in seconds by normalised autocorrelation of up to 0.3 s before the middle
// of x (every other sample, lags 1-50 ms): the shortest lag within 97 % of the best correlation,
// or 0 when the best is below 0.5 or x is too short; with that lag's correlation (the best one
// when there is no period).
std::pair<double, float> autocorrelationPeriod(const std::vector<float>& x, double rate);

}  // namespace SignalMeasures
