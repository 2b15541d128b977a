// Source pitch: YIN note vote, harmonicity and tonal-peak guards, chord templates.
#include "analysis/KeyAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "analysis/AnalysisFile.h"
#include "analysis/PowerSpectrum.h"

namespace KeyAnalyzer {

namespace {

bool isPowerOfTwo(size_t n) { return n > 0 && (n & (n - 1)) == 0; }

float rmsOf(const float* x, size_t n) {
  if (n == 0) return 0;
  double sum = 0;
  // Summed in double so that long frames do not lose small squares to rounding.
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
  return static_cast<float>(std::sqrt(sum / static_cast<double>(n)));
}

float peakOf(std::span<const float> x) {
  float peak = 0;
  for (float v : x) peak = std::max(peak, std::fabs(v));
  return peak;
}

// Σ (a[k] − b[k])² with independent partial sums so the loop vectorises. The eight sums are
// the same lanes at every vector width, so the AVX build gives the same bits as the plain one.
__attribute__((target_clones("avx2", "default"))) float squaredDistance(const float* a, const float* b, size_t n) {
  float partial[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    for (int j = 0; j < 8; ++j) {
      const float d = a[k + static_cast<size_t>(j)] - b[k + static_cast<size_t>(j)];
      partial[j] += d * d;
    }
  }
  float sum = 0;
  for (float p : partial) sum += p;
  for (; k < n; ++k) {
    const float d = a[k] - b[k];
    sum += d * d;
  }
  return sum;
}

// squaredDistance of the lags 0 ... 3 from b at once. One sum chain per lag stalls on the adds'
// latency; four independent ones keep them busy. Each lag's eight lanes are summed exactly as
// squaredDistance sums them, so the values are the same bits.
void finishLags(const float* partial, const float* a, const float* b, size_t k, size_t n, float* out) {
  // partial holds eight lanes per lag, one lag after another, and k is the first index the lanes
  // did not cover. Adding lanes first and the tail after them, in this order, is what keeps the
  // bits equal to squaredDistance.
  for (size_t lag = 0; lag < 4; ++lag) {
    float sum = 0;
    for (size_t j = 0; j < 8; ++j) sum += partial[lag * 8 + j];
    for (size_t i = k; i < n; ++i) {
      const float d = a[i] - b[lag + i];
      sum += d * d;
    }
    out[lag] = sum;
  }
}

using Lanes = float __attribute__((vector_size(32)));

__attribute__((target("avx2"))) Lanes lanesAt(const float* p) {
  Lanes v;
  // memcpy loads from any address; b + k + 1 and its like cannot all be aligned to 32 bytes.
  std::memcpy(&v, p, sizeof v);
  return v;
}

// May run only on a processor with AVX2, which squaredDistances4 checks. It reads n values of a
// but n + 3 of b, since the last lag starts three samples later.
__attribute__((target("avx2"))) void squaredDistances4Lanes(const float* a, const float* b, size_t n, float* out) {
  Lanes partial[4] = {};
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const Lanes x = lanesAt(a + k);
    const Lanes d0 = x - lanesAt(b + k), d1 = x - lanesAt(b + k + 1);
    const Lanes d2 = x - lanesAt(b + k + 2), d3 = x - lanesAt(b + k + 3);
    partial[0] += d0 * d0;
    partial[1] += d1 * d1;
    partial[2] += d2 * d2;
    partial[3] += d3 * d3;
  }
  float lanes[32];
  std::memcpy(lanes, partial, sizeof lanes);
  finishLags(lanes, a, b, k, n, out);
}

// The processor is asked once, on the first call. Both paths give the same values, so the choice
// affects speed alone.
void squaredDistances4(const float* a, const float* b, size_t n, float* out) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return squaredDistances4Lanes(a, b, n, out);
  for (size_t lag = 0; lag < 4; ++lag) out[lag] = squaredDistance(a, b + lag, n);
}

// One chord or note shape on one root, with its correlation to the measured chroma.
struct TemplateCandidate {
  int root;
  int shape;  // 0 major, 1 minor, 2 single note
  double score;
};

}  // namespace

std::string SourcePitch::kindText(Kind kind) {
  switch (kind) {
    case Kind::note:
      return "note";
    case Kind::chord:
      return "chord";
    case Kind::none:
      return "none";
  }
  return "none";
}

std::optional<SourcePitch::Kind> SourcePitch::kindFromText(const std::string& text) {
  if (text == "note") return Kind::note;
  if (text == "chord") return Kind::chord;
  if (text == "none") return Kind::none;
  return std::nullopt;
}

std::string SourcePitch::name() const {
  // A result without a pitch class shows as a dash, which also keeps a negative index out of the
  // name table.
  if (kind == Kind::none || pitchClass < 0) return "\u2014";
  const std::string& pc = noteNames()[static_cast<size_t>(pitchClass % 12)];
  if (kind == Kind::chord) return pc + (minor ? "m" : "");
  const auto m = static_cast<long long>(std::round(midi));
  // MIDI 60 gives 60 / 12 - 1 = 4 and 59 gives 3. floor, unlike integer division, also rounds
  // negative numbers down.
  const long long octave = static_cast<long long>(std::floor(static_cast<double>(m) / 12.0)) - 1;
  return pc + std::to_string(octave);
}

// Finds the period as the first lag at which the signal closely matches itself, by YIN's
// cumulative mean normalized difference. Returns none for frames that are too short and when no
// lag before the longest falls below the threshold; clarity is 1 minus the value at the chosen
// lag.
std::optional<PitchDetection> detectPitch(std::span<const float> samples, double sampleRate, double minHz, double maxHz,
                                          float threshold) {
  if (!(sampleRate > 0) || !(minHz > 0) || !(maxHz > 0)) return std::nullopt;
  // At 48000 Hz, 40 to 2000 Hz means lags 24 to 1200. The minimum of 2 leaves a computed lag on
  // the left for the refinement below.
  const long long minLag = std::max(2LL, static_cast<long long>(std::trunc(sampleRate / maxHz)));
  const long long maxLag = static_cast<long long>(std::trunc(sampleRate / minHz));
  // Every lag compares the same number of samples, and the longest one ends exactly at the last
  // sample. A 4096-sample frame with 1200 lags compares 2896.
  const long long window = static_cast<long long>(samples.size()) - maxLag;
  if (window <= 256 || minLag + 2 >= maxLag) return std::nullopt;

  const auto lags = static_cast<size_t>(maxLag);
  const auto w = static_cast<size_t>(window);
  std::vector<float> cmnd(lags + 1, 1.0f);
  // The search stops at the first dip, so lags are computed only as far as it looks: a voiced
  // frame rarely needs more than a fraction of them.
  float running = 0;
  size_t computed = 0;
  float distances[4];
  auto at = [&](size_t lag) {
    // Lags must be added in order from 1, even those below minLag, because each value is divided
    // by the running sum of all distances so far.
    while (computed < lag) {
      const size_t next = computed + 1;
      size_t count = 1;
      // Four at once only while all four lags are within range; the last few are done singly.
      if (next + 3 <= lags) {
        squaredDistances4(samples.data(), samples.data() + next, w, distances);
        count = 4;
      } else {
        distances[0] = squaredDistance(samples.data(), samples.data() + next, w);
      }
      for (size_t i = 0; i < count; ++i) {
        const size_t l = next + i;
        running += distances[i];
        // The distance over the mean distance up to this lag. A constant signal has a zero sum and
        // gets 1, so it shows no dip.
        cmnd[l] = running > 0 ? distances[i] * static_cast<float>(l) / running : 1.0f;
      }
      computed += count;
    }
    return cmnd[lag];
  };

  // Takes the first dip rather than the deepest, because multiples of the period match as well and
  // would give a pitch octaves too low. From the threshold crossing it then walks down to the
  // bottom of that dip.
  size_t tau = static_cast<size_t>(minLag);
  while (tau < lags && !(at(tau) < threshold)) ++tau;
  if (tau >= lags) return std::nullopt;
  while (tau + 1 < lags && at(tau + 1) < at(tau)) ++tau;
  // If the walk stopped at the end of the range, the right neighbour may not be computed yet and
  // would still hold its initial 1.
  at(tau + 1);

  const double a = cmnd[tau - 1], b = cmnd[tau], e = cmnd[tau + 1];
  const double den = a - 2 * b + e;
  double refined = static_cast<double>(tau);
  // Places the minimum of a parabola through three points. Values 0.2, 0.1 and 0.12 shift the lag
  // by 0.5 * 0.08 / 0.12 = 0.33 towards the lower neighbour. A nearly flat curve is left alone to
  // avoid dividing by almost zero.
  if (std::fabs(den) > 1e-9) refined += 0.5 * (a - e) / den;
  return PitchDetection{sampleRate / refined, 1.0 - static_cast<double>(cmnd[tau])};
}

// Share of the power between 100 and 5000 Hz that lies around the first ten multiples of f0. A
// length that is not a power of two, or is below 1024, gives 0, which the caller sees as not
// harmonic.
double harmonicRatio(std::span<const float> samples, double sampleRate, double f0) {
  const size_t n = samples.size();
  if (n < 1024 || !isPowerOfTwo(n) || !(sampleRate > 0)) return 0;
  PowerSpectrum spectrum(static_cast<int>(n));
  if (!spectrum.valid()) return 0;
  std::vector<float> power(n / 2);
  spectrum.power(samples.data(), power.data());

  const double binWidth = sampleRate / static_cast<double>(n);
  const long long lo = std::max(1LL, static_cast<long long>(std::trunc(100.0 / binWidth)));
  const long long hi =
      std::min(static_cast<long long>(n / 2 - 1), static_cast<long long>(std::trunc(5000.0 / binWidth)));
  if (hi <= lo) return 0;

  // Bins are marked first and summed once, since the ranges of neighbouring harmonics can overlap
  // at a low f0.
  std::vector<bool> marked(static_cast<size_t>(hi + 1), false);
  if (f0 > 0 && f0 <= 5000) {
    for (int h = 1; h <= 10 && h * f0 <= 5000; ++h) {
      // 3 percent either side plus one bin. For 440 Hz with 4096 samples at 48000 Hz, the first
      // harmonic covers bins 35 to 39.
      const long long from = std::max(lo, static_cast<long long>(std::trunc(0.97 * h * f0 / binWidth)) - 1);
      const long long to = std::min(static_cast<long long>(std::trunc(1.03 * h * f0 / binWidth)) + 1, hi);
      for (long long k = from; k <= to; ++k) marked[static_cast<size_t>(k)] = true;
    }
  }
  double total = 0, harmonic = 0;
  for (long long k = lo; k <= hi; ++k) {
    const double p = power[static_cast<size_t>(k)];
    total += p;
    if (marked[static_cast<size_t>(k)]) harmonic += p;
  }
  return total > 0 ? harmonic / total : 0.0;
}

// Average share of power that sits in narrow spectral peaks, over half-overlapping frames that are
// loud enough. Clear tones give a high share, broad noise a low one; audio shorter than one frame
// gives 0.
double tonalPeakRatio(std::span<const float> samples, double sampleRate) {
  constexpr size_t kN = 8192;
  if (samples.size() < kN || !(sampleRate > 0)) return 0;
  PowerSpectrum spectrum(static_cast<int>(kN));
  if (!spectrum.valid()) return 0;
  const float peak = peakOf(samples);
  const double binWidth = sampleRate / static_cast<double>(kN);
  // The limits 16 and 4079 keep the 31-bin neighbourhood within bins 1 to 4094, clear of the
  // packed bin 0 and of the array's end.
  const long long lo = std::max(16LL, static_cast<long long>(std::trunc(110.0 / binWidth)));
  const long long hi = std::min(4079LL, static_cast<long long>(std::trunc(4000.0 / binWidth)));

  std::vector<float> power(kN / 2);
  std::vector<bool> marked(kN / 2);
  double shareSum = 0;
  int counted = 0;
  for (size_t start = 0; start + kN <= samples.size(); start += kN / 2) {
    // Skips frames more than about 36 dB below the peak, and all frames of pure silence.
    if (!(rmsOf(samples.data() + start, kN) > 0.0158f * peak)) continue;
    spectrum.power(samples.data() + start, power.data());
    std::fill(marked.begin(), marked.end(), false);
    for (long long k = lo; k <= hi; ++k) {
      const float p = power[static_cast<size_t>(k)];
      if (!(power[static_cast<size_t>(k - 1)] <= p && p >= power[static_cast<size_t>(k + 1)])) continue;
      // p >= 10 × the median of the 31 bins around it: the median is the 16th smallest, and
      // scaling by 10 keeps the order, so at least 16 bins v have 10 v <= p.
      int atMostTenth = 0;
      for (long long j = k - 15; j <= k + 15; ++j) atMostTenth += 10.0f * power[static_cast<size_t>(j)] <= p;
      if (atMostTenth >= 16) {
        // The neighbours belong to the peak because the window spreads a tone over adjacent bins.
        marked[static_cast<size_t>(k - 1)] = marked[static_cast<size_t>(k)] = marked[static_cast<size_t>(k + 1)] = true;
      }
    }
    double total = 0, inPeaks = 0;
    for (long long k = lo; k <= hi; ++k) {
      total += power[static_cast<size_t>(k)];
      if (marked[static_cast<size_t>(k)]) inPeaks += power[static_cast<size_t>(k)];
    }
    if (!(total > 0)) continue;
    shareSum += inPeaks / total;
    ++counted;
  }
  return counted > 0 ? shareSum / counted : 0.0;
}

// Correlates the chroma with a major, a minor and a single-note shape on each of the 12 roots. An
// empty chroma or a best score below 0.5 gives none.
SourcePitch templateMatch(const Chroma& values) {
  double sum = 0;
  for (double v : values) sum += v;
  if (!(sum > 0)) return SourcePitch::noneResult();
  std::array<double, 12> shares{};
  for (size_t i = 0; i < 12; ++i) shares[i] = values[i] / sum;

  std::vector<TemplateCandidate> candidates;
  candidates.reserve(36);
  for (int root = 0; root < 12; ++root) {
    // Wraps round the octave: a fifth above root 9 is (9 + 7) % 12 = 4.
    const auto at = [root](int interval) { return static_cast<size_t>((root + interval) % 12); };
    std::array<double, 12> major{}, minor{}, single{};
    major[at(0)] = 1.0, major[at(4)] = 0.7, major[at(7)] = 0.8;
    minor[at(0)] = 1.0, minor[at(3)] = 0.7, minor[at(7)] = 0.8;
    single[at(0)] = 1.0, single[at(7)] = 0.25;
    candidates.push_back({root, 0, pearson(major, shares)});
    candidates.push_back({root, 1, pearson(minor, shares)});
    candidates.push_back({root, 2, pearson(single, shares)});
  }
  // Stable, so on equal scores the lower root wins, and on one root major comes before minor and
  // minor before the single note.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const TemplateCandidate& a, const TemplateCandidate& b) { return a.score > b.score; });
  const TemplateCandidate& best = candidates[0];
  double other = 0;
  for (const auto& candidate : candidates) {
    // The rival must have another root; major and minor on the same root agree on the pitch and
    // should not lower the confidence.
    if (candidate.root != best.root) {
      other = candidate.score;
      break;
    }
  }
  if (best.score < 0.5) return SourcePitch::noneResult();
  SourcePitch result;
  result.kind = best.shape == 2 ? SourcePitch::Kind::note : SourcePitch::Kind::chord;
  result.pitchClass = best.root;
  // Chroma carries no octave, so the note is placed in 60 to 71 by convention.
  result.midi = best.root + 60;
  result.minor = best.shape == 1;
  // A best score of 0.8 against 0.7 gives 0.48 + 0.2 = 0.68, so a clear lead counts strongly.
  result.confidence = std::max(0.0, std::min(1.0, 0.6 * best.score + 2.0 * (best.score - other)));
  return result;
}

// Tries for a single note first, by a vote of the frames whose pitch is clear and harmonic. If the
// vote fails, it turns to chord templates, provided the sound is tonal enough.
SourcePitch sourcePitch(std::span<const float> samples, double sampleRate) {
  constexpr size_t kN = 4096;
  if (samples.size() < kN || !(sampleRate > 0)) return SourcePitch::noneResult();
  const float peak = peakOf(samples);
  if (peak <= 0.001f) return SourcePitch::noneResult();

  int voiced = 0;
  std::vector<double> midis;
  for (size_t start = 0; start + kN <= samples.size(); start += kN / 2) {
    std::span<const float> frame = samples.subspan(start, kN);
    if (!(rmsOf(frame.data(), kN) > peak * 0.0316f * 0.5f)) continue;
    ++voiced;
    const auto pitch = detectPitch(frame, sampleRate, 40, 2000, 0.15f);
    if (!pitch || pitch->clarity < 0.85) continue;
    if (harmonicRatio(frame, sampleRate, pitch->hz) < 0.6) continue;
    // 440 Hz is 69 and 220 Hz is 57.
    midis.push_back(12.0 * std::log2(pitch->hz / 440.0) + 69.0);
  }

  const auto n = static_cast<int>(midis.size());
  // At least half of the voiced frames must have a usable pitch. Asking for one voiced frame also
  // rules out n = 0 in the division below.
  if (voiced >= 1 && voiced * 0.5 <= n) {
    std::array<int, 12> votes{};
    for (double m : midis) ++votes[static_cast<size_t>(pitchClassOf(m))];
    int top = 0;
    for (int pc = 1; pc < 12; ++pc) {
      if (votes[static_cast<size_t>(pc)] > votes[static_cast<size_t>(top)]) top = pc;
    }
    const double share = static_cast<double>(votes[static_cast<size_t>(top)]) / n;
    if (share >= 0.6) {
      std::vector<double> ofTop;
      for (double m : midis) {
        if (pitchClassOf(m) == top) ofTop.push_back(m);
      }
      std::sort(ofTop.begin(), ofTop.end());
      SourcePitch result;
      result.kind = SourcePitch::Kind::note;
      result.pitchClass = top;
      // The median resists octave errors among frames of the same pitch class; for an even count
      // it is the upper middle one.
      result.midi = ofTop[ofTop.size() / 2];
      // Equals the winning votes over all voiced frames: 6 votes from 8 pitched and 10 voiced
      // frames give 0.75 * 8 / 10 = 0.6.
      result.confidence = std::min(1.0, share * n / voiced);
      return result;
    }
  }

  // Template matching finds some best root even in noise, so sounds with too little power in peaks
  // stop here.
  if (tonalPeakRatio(samples, sampleRate) < 0.35) return SourcePitch::noneResult();
  return templateMatch(chroma(samples, sampleRate, 110.0));
}

SourcePitch analyzeSourcePitch(const std::string& path) {
  auto file = AnalysisFile::open(path);
  if (!file) return SourcePitch::noneResult();
  const double rate = file->sampleRate();
  if (!(rate > 0)) return SourcePitch::noneResult();
  // Reads at most the first 30 seconds; an empty file ends as none below.
  const int64_t frames = std::min(static_cast<int64_t>(rate * 30.0), file->length());
  if (frames <= 0) return SourcePitch::noneResult();
  auto mono = file->readMono(0, frames);
  if (!mono) return SourcePitch::noneResult();
  return sourcePitch(*mono, rate);
}

}  // namespace KeyAnalyzer
