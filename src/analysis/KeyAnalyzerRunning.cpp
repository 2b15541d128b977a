#include "analysis/KeyAnalyzerRunning.h"

#include <algorithm>
#include <cmath>

#include "analysis/PowerSpectrum.h"

namespace KeyAnalyzer {

std::unique_ptr<Running> Running::make(double sampleRate, double seconds) {
  if (!(sampleRate > 0)) return nullptr;
  auto spectrum = std::make_unique<PowerSpectrum>(n);
  if (!spectrum->valid()) return nullptr;
  const int maxFrames = std::max(4, static_cast<int>(std::trunc(sampleRate * seconds / hop)));
  return std::unique_ptr<Running>(new Running(sampleRate, maxFrames, std::move(spectrum)));
}

Running::Running(double sampleRate, int maxFrames, std::unique_ptr<PowerSpectrum> spectrum)
    : spectrum_(std::move(spectrum)), power_(n / 2), maxFrames_(maxFrames), sampleRate_(sampleRate) {
  const double binWidth = sampleRate / n;
  lo_ = std::max(1, static_cast<int>(std::trunc(55.0 / binWidth)));
  hi_ = std::min(static_cast<int>(std::trunc(2000.0 / binWidth)), n / 2 - 1);
  classOfBin_.assign(static_cast<size_t>(std::max(hi_ + 1, 1)), 0);
  for (int k = lo_; k <= hi_; ++k) {
    classOfBin_[static_cast<size_t>(k)] = pitchClassOf(12.0 * std::log2(k * binWidth / 440.0) + 69.0);
  }
  pending_.reserve(2 * n);
}

Running::~Running() = default;

void Running::analyseFrame(const float* frame) {
  double sumSquares = 0;
  for (int i = 0; i < n; ++i) sumSquares += static_cast<double>(frame[i]) * frame[i];
  frameRms_.push_back(static_cast<float>(std::sqrt(sumSquares / n)));
  spectrum_->power(frame, power_.data());
  Chroma values{};
  for (int k = lo_; k <= hi_; ++k) {
    values[static_cast<size_t>(classOfBin_[static_cast<size_t>(k)])] +=
        std::sqrt(static_cast<double>(power_[static_cast<size_t>(k)]));
  }
  frames_.push_back(values);
  if (static_cast<int>(frames_.size()) > maxFrames_) {
    frames_.pop_front();
    frameRms_.pop_front();
  }
}

void Running::append(std::span<const float> samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  size_t consumed = 0;
  while (pending_.size() - consumed >= static_cast<size_t>(n)) {
    analyseFrame(pending_.data() + consumed);
    consumed += hop;
  }
  if (consumed > 0) pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(consumed));
}

double Running::recentLevelDb(int count) const {
  if (frameRms_.empty() || count <= 0) return -120.0;
  const size_t take = std::min(frameRms_.size(), static_cast<size_t>(count));
  double sum = 0;
  for (size_t i = frameRms_.size() - take; i < frameRms_.size(); ++i) {
    sum += static_cast<double>(frameRms_[i]) * frameRms_[i];
  }
  return 10.0 * std::log10(std::max(sum / static_cast<double>(take), 1e-12));
}

std::optional<Result> Running::estimate() const {
  if (frames_.empty()) return std::nullopt;
  Chroma sum{};
  for (const auto& frame : frames_) {
    for (size_t i = 0; i < 12; ++i) sum[i] += frame[i];
  }
  return estimateKey(sum);
}

double Running::secondsAnalysed() const { return static_cast<double>(frames_.size()) * hop / sampleRate_; }

}  // namespace KeyAnalyzer
