#pragma once
// The live key analyser: fed mono audio in blocks of any size, keeps one chroma vector per
// 8192-sample frame (hop 4096) over the last `seconds`. Not thread-safe: its owner calls it
// from one queue.
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "analysis/KeyAnalyzer.h"

class PowerSpectrum;

namespace KeyAnalyzer {

class Running {
 public:
  // None for a non-positive rate or when the FFT cannot be set up.
  static std::unique_ptr<Running> make(double sampleRate, double seconds);
  ~Running();

  void append(std::span<const float> samples);
  // Power level of the newest `frames` frames in dB; −120 with none.
  double recentLevelDb(int frames) const;
  std::optional<Result> estimate() const;

  // Seconds of audio the kept frames represent.
  double secondsAnalysed() const;

  const std::deque<Chroma>& frames() const { return frames_; }
  const std::deque<float>& frameRms() const { return frameRms_; }
  int maxFrames() const { return maxFrames_; }
  double sampleRate() const { return sampleRate_; }

  static constexpr int n = 8192;
  static constexpr int hop = 4096;

 private:
  Running(double sampleRate, int maxFrames, std::unique_ptr<PowerSpectrum> spectrum);
  void analyseFrame(const float* frame);

  std::unique_ptr<PowerSpectrum> spectrum_;
  std::vector<float> pending_;
  std::vector<float> power_;
  std::vector<int> classOfBin_;
  int lo_ = 1, hi_ = 0;
  std::deque<Chroma> frames_;
  std::deque<float> frameRms_;
  int maxFrames_ = 4;
  double sampleRate_ = 0;
};

}  // namespace KeyAnalyzer
