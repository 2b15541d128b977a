#include "analysis/KeyAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "analysis/AnalysisFile.h"
#include "analysis/PowerSpectrum.h"

namespace KeyAnalyzer {

namespace {

constexpr int kFrame = 8192;
constexpr int kHop = 4096;

// Krumhansl–Kessler probe-tone profiles, tonic first.
constexpr std::array<double, 12> kMajorProfile = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                  2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> kMinorProfile = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                  2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

struct Candidate {
  int key;
  bool minor;
  double score;
};

}  // namespace

const std::array<std::string, 12>& noteNames() {
  static const std::array<std::string, 12> names = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  return names;
}

std::string Result::name() const {
  const int index = ((keyIndex % 12) + 12) % 12;
  return noteNames()[static_cast<size_t>(index)] + (isMinor ? "m" : "");
}

int pitchClassOf(double midi) {
  const auto m = static_cast<long long>(std::round(midi));  // halves away from zero
  return static_cast<int>(((m % 12) + 12) % 12);
}

Chroma chroma(std::span<const float> samples, double sampleRate, double loHz) {
  Chroma sums{};
  if (samples.size() < kFrame || !(sampleRate > 0)) return sums;
  PowerSpectrum spectrum(kFrame);
  if (!spectrum.valid()) return sums;
  const double binWidth = sampleRate / kFrame;
  const int lo = std::max(1, static_cast<int>(std::trunc(loHz / binWidth)));
  const int hi = std::min(static_cast<int>(std::trunc(2000.0 / binWidth)), kFrame / 2 - 1);
  if (hi < lo) return sums;  // only for absurd rates: nothing to add

  std::vector<int> classOfBin(static_cast<size_t>(hi + 1), 0);
  for (int k = lo; k <= hi; ++k) {
    classOfBin[static_cast<size_t>(k)] = pitchClassOf(12.0 * std::log2(k * binWidth / 440.0) + 69.0);
  }
  std::vector<float> power(kFrame / 2);
  for (size_t start = 0; start + kFrame <= samples.size(); start += kHop) {
    spectrum.power(samples.data() + start, power.data());
    for (int k = lo; k <= hi; ++k) {
      sums[static_cast<size_t>(classOfBin[static_cast<size_t>(k)])] +=
          std::sqrt(static_cast<double>(power[static_cast<size_t>(k)]));
    }
  }
  return sums;
}

double pearson(std::span<const double> x, std::span<const double> y) {
  const size_t n = std::min(x.size(), y.size());
  if (n == 0) return 0;
  double meanX = 0, meanY = 0;
  for (size_t i = 0; i < n; ++i) {
    meanX += x[i];
    meanY += y[i];
  }
  meanX /= static_cast<double>(n);
  meanY /= static_cast<double>(n);
  double cross = 0, varX = 0, varY = 0;
  for (size_t i = 0; i < n; ++i) {
    cross += (x[i] - meanX) * (y[i] - meanY);
    varX += (x[i] - meanX) * (x[i] - meanX);
    varY += (y[i] - meanY) * (y[i] - meanY);
  }
  const double product = varX * varY;
  return product > 0 ? cross / std::sqrt(product) : 0.0;
}

std::optional<Result> estimateKey(std::span<const double> chromaValues) {
  if (chromaValues.size() != 12) return std::nullopt;
  const double sum = std::accumulate(chromaValues.begin(), chromaValues.end(), 0.0);
  if (!(sum > 0)) return std::nullopt;
  std::array<double, 12> shares{};
  for (size_t i = 0; i < 12; ++i) shares[i] = chromaValues[i] / sum;

  std::vector<Candidate> candidates;
  candidates.reserve(24);
  for (int tonic = 0; tonic < 12; ++tonic) {
    std::array<double, 12> rotated{};
    for (size_t i = 0; i < 12; ++i) rotated[i] = shares[(static_cast<size_t>(tonic) + i) % 12];
    candidates.push_back({tonic, false, pearson(kMajorProfile, rotated)});
    candidates.push_back({tonic, true, pearson(kMinorProfile, rotated)});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  const Candidate& best = candidates[0];
  const Candidate& second = candidates[1];

  const double peakedness = (*std::max_element(shares.begin(), shares.end()) - 1.0 / 12.0) * 6.0;
  double factor = 1.0;
  if (peakedness < 0) {
    factor = 0.25;
  } else if (peakedness < 1) {
    factor = 0.25 + 0.75 * peakedness;
  }
  const double confidence =
      std::min(1.0, factor * (2.0 * (best.score - second.score) + 0.6 * std::max(best.score, 0.0)));
  return Result{best.key, best.minor, std::max(0.0, confidence)};
}

std::optional<Result> analyzeFile(const std::string& path) {
  auto file = AnalysisFile::open(path);
  if (!file) return std::nullopt;
  const double rate = file->sampleRate();
  if (!(rate > 0)) return std::nullopt;
  const int64_t frames = std::min(static_cast<int64_t>(rate * 180.0), file->length());
  if (frames <= 0) return std::nullopt;
  auto mono = file->readMono(0, frames);
  if (!mono) return std::nullopt;
  const Chroma values = chroma(*mono, rate, 55.0);
  return estimateKey(values);
}

}  // namespace KeyAnalyzer
