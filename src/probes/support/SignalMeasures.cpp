/*
 * Computes levels, steps, silences and pitch from a captured channel. The functions are pure: they
 * take the signal by reference and share only the clamping and the silence threshold defined at
 * the top. Larger measures build on smaller ones: energyDip compares centredRms windows, silences
 * repeats silence, and majority sums up what periods found.
 */
#include "probes/support/SignalMeasures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace SignalMeasures {

namespace {

// Limits only the end. The result may lie below the start of a range, which the loops and the lo
// >= hi tests treat as empty.
int64_t clampedEnd(const std::vector<float>& x, int64_t to) { return std::min<int64_t>(to, int64_t(x.size())); }

bool silent(float v) { return std::fabs(v) < silentBelow; }

}  // namespace

// The floor keeps log10 away from zero: 1 gives 0 dB, 0.5 about -6.02 and 0 gives -180.
double dbfs(double v) { return 20 * std::log10(std::max(std::fabs(v), 0.000000001)); }

float peak(const std::vector<float>& x, int64_t from, int64_t to) {
  float best = 0;
  for (int64_t i = std::max<int64_t>(from, 0); i < clampedEnd(x, to); ++i)
    best = std::max(best, std::fabs(x[size_t(i)]));
  return best;
}

Step largestStep(const std::vector<float>& x, int64_t from, int64_t to) {
  // Starts at 1 at the earliest, since every step looks one sample back.
  Step step{0, std::max<int64_t>(from, 1)};
  for (int64_t i = step.at; i < clampedEnd(x, to); ++i) {
    const float d = std::fabs(x[size_t(i)] - x[size_t(i - 1)]);
    if (d > step.size) step = {d, i};
  }
  return step;
}

std::vector<float> steps(const std::vector<float>& x) {
  // The size is unsigned, so an empty signal needs its own case; size() - 1 would wrap round to a
  // huge count.
  std::vector<float> d(x.empty() ? 0 : x.size() - 1);
  for (size_t i = 0; i + 1 < x.size(); ++i) d[i] = std::fabs(x[i + 1] - x[i]);
  return d;
}

// Takes its own copy, because sorting would otherwise reorder the caller's steps. With 2000 steps
// the median is element 1000 and the 99.9th percentile element 1998.
StepSpread stepSpread(std::vector<float> steps) {
  if (steps.empty()) return {};
  std::sort(steps.begin(), steps.end());
  const size_t count = steps.size();
  return {steps.back(), steps[count / 2], steps[std::min(count * 999 / 1000, count - 1)]};
}

float rms(const std::vector<float>& x, int64_t from, int64_t to) {
  const int64_t lo = std::max<int64_t>(from, 0), hi = clampedEnd(x, to);
  if (lo >= hi) return 0;
  double sum = 0;
  for (int64_t i = lo; i < hi; ++i) sum += double(x[size_t(i)]) * x[size_t(i)];
  return float(std::sqrt(sum / double(hi - lo)));
}

float centredRms(const std::vector<float>& x, int64_t centre, int64_t width) {
  // Integer halving drops the odd sample: a width of 5 covers the four samples from centre - 2 to
  // centre + 1.
  const int64_t half = width / 2;
  const int64_t lo = std::max<int64_t>(0, centre - half), hi = clampedEnd(x, centre + half);
  if (lo >= hi) return 0;
  float sum = 0;
  for (int64_t k = lo; k < hi; ++k) sum += x[size_t(k)] * x[size_t(k)];
  return std::sqrt(sum / float(hi - lo));
}

// At 48000 Hz with a width of 480, the references are centred 2400 samples to either side, and
// nine windows 120 samples apart are tried from at - 480 to at + 480. Taking the louder reference
// lets one side be quiet without hiding the dip.
float energyDip(const std::vector<float>& x, double rate, int64_t at, int64_t width) {
  const int64_t apart = width + int64_t(rate * 0.04);
  const float reference = std::max(centredRms(x, at - apart, width), centredRms(x, at + apart, width));
  const int64_t reach = int64_t(rate * 0.01);
  // Never 0, or the loop below would not advance.
  const int64_t stride = width > 3 ? width / 4 : 1;
  float lowest = std::numeric_limits<float>::max();
  for (int64_t l = at - reach; l <= at + reach; l += stride) lowest = std::min(lowest, centredRms(x, l, width));
  return reference > 0.000001f ? lowest / reference : 1.0f;
}

std::optional<int64_t> firstSounding(const std::vector<float>& x, int64_t from, int64_t to) {
  for (int64_t i = std::max<int64_t>(from, 0); i < clampedEnd(x, to); ++i)
    if (!silent(x[size_t(i)])) return i;
  return std::nullopt;
}

// Remembers where the current silent run began and decides when it ends. With hold 3, silence at
// 10 to 14 and sound at 15 give {10, 15}; a run of two is forgotten and the search goes on.
std::optional<Silence> silence(const std::vector<float>& x, int64_t from, int64_t upTo, int64_t hold) {
  const int64_t lo = std::max<int64_t>(from, 0), hi = clampedEnd(x, upTo);
  hold = std::max<int64_t>(hold, 1);
  std::optional<int64_t> start;
  for (int64_t i = lo; i < hi; ++i) {
    if (silent(x[size_t(i)])) {
      if (!start) start = i;
    } else if (start) {
      if (i - *start >= hold) return Silence{*start, i};
      start.reset();
    }
  }
  // A run still open at the end of the range has met no sounding sample, so it is judged here.
  if (start && hi - *start >= hold) return Silence{*start, hi};
  return std::nullopt;
}

std::vector<Silence> silences(const std::vector<float>& x, int64_t from, int64_t upTo, int64_t hold) {
  std::vector<Silence> runs;
  // Sample end is either sounding or past the range, so starting one later misses no silence, and
  // the search always moves forward.
  for (auto run = silence(x, from, upTo, hold); run; run = silence(x, run->end + 1, upTo, hold)) runs.push_back(*run);
  return runs;
}

double lastSampleDb(const std::vector<float>& x, int64_t after, int64_t silenceStart) {
  const int64_t n = int64_t(x.size());
  // The fallback if the backward search finds nothing sounding; it may be negative or past the
  // signal, which the return line checks.
  int64_t last = std::min(after, silenceStart - 1);
  for (int64_t k = std::min(silenceStart - 1, n - 1); k > after && k >= 0; --k)
    if (!silent(x[size_t(k)])) {
      last = k;
      break;
    }
  return last >= 0 && last < n ? dbfs(x[size_t(last)]) : -180;
}

// Each upward crossing closes one cycle and opens the next. The cycle's length gives the pitch:
// 109 samples at 48000 Hz are about 440 Hz, so 'A', and 55 are about 873 Hz, so 'B'. A cycle that
// is too quiet leaves no record, but the next one is still measured from its end.
std::vector<Period> periods(const std::vector<float>& x, double rate, int64_t from, int64_t to) {
  std::vector<Period> records;
  const int64_t lo = std::max<int64_t>(from, 1), hi = clampedEnd(x, to);
  std::optional<int64_t> start;
  float loudest = 0;
  for (int64_t i = lo; i < hi; ++i) {
    const bool crossing = x[size_t(i - 1)] < 0 && x[size_t(i)] >= 0;
    if (!crossing) {
      loudest = std::max(loudest, std::fabs(x[size_t(i)]));
      continue;
    }
    if (!start) {
      start = i;
      // Guards the look at the next sample just below.
      if (i + 1 >= hi) break;
      loudest = std::fabs(x[size_t(i + 1)]);
      // The skipped sample cannot be a crossing, since the one before it is not negative.
      ++i;
      continue;
    }
    loudest = std::max(loudest, std::fabs(x[size_t(i)]));
    if (loudest > 0.0001f) {
      const double f = rate / double(i - *start);
      records.push_back({*start, 380 < f && f < 520 ? 'A' : 780 < f && f < 980 ? 'B' : '?'});
    }
    start = i;
    loudest = 0;
  }
  return records;
}

std::optional<char> majority(const std::vector<Period>& records) {
  std::map<char, int> counts;
  for (const auto& record : records) ++counts[record.tone];
  std::optional<char> best;
  int most = 0;
  for (const auto& [tone, count] : counts)
    if (count > most) {
      most = count;
      best = tone;
    }
  return best;
}

// For one second at 48000 Hz the window is 14400 samples from index 9600, and lags 48 to 2400 are
// tried. Each correlation is divided by the energy of both stretches, so loudness does not affect
// it.
std::pair<double, float> autocorrelationPeriod(const std::vector<float>& x, double rate) {
  auto samplesOf = [rate](double seconds) { return int64_t(rate * seconds); };
  const int64_t n = int64_t(x.size());
  const int64_t win = std::min<int64_t>(n / 2, samplesOf(0.3));
  const int64_t maxLag = std::min<int64_t>(win - 1, samplesOf(0.05));
  const int64_t minLag = samplesOf(0.001);
  if (maxLag <= minLag) return {0, 0};
  const int64_t start = std::max<int64_t>(0, n / 2 - win);
  // Keeps the furthest read, start + k + lag, inside the signal.
  if (start + win + maxLag >= n) return {0, 0};
  std::vector<float> r(size_t(maxLag + 1), 0.0f);
  float best = -1;
  for (int64_t lag = minLag; lag <= maxLag; ++lag) {
    float ab = 0, aa = 0, bb = 0;
    for (int64_t k = 0; k < win; k += 2) {
      float a = x[size_t(start + k)], b = x[size_t(start + k + lag)];
      ab += a * b;
      aa += a * a;
      bb += b * b;
    }
    // The floor avoids dividing by zero in silence, where the correlation becomes 0 and no period
    // is reported.
    r[size_t(lag)] = ab / std::max(std::sqrt(bb * aa), 1e-12f);
    best = std::max(best, r[size_t(lag)]);
  }
  if (best < 0.5f) return {0, best};
  // Multiples of the period correlate about as well as the period itself: a 440 Hz tone at 48000
  // Hz peaks near lags 109, 218 and so on. Taking the first lag close to the best avoids reporting
  // a multiple.
  for (int64_t lag = minLag; lag <= maxLag; ++lag)
    if (r[size_t(lag)] >= 0.97f * best) return {double(lag) / rate, r[size_t(lag)]};
  return {0, best};
}

}  // namespace SignalMeasures
