#pragma once
// Summary of a whole file for waveform drawing: per bucket the largest positive and negative
// excursion over all channels and the RMS of all samples. Any thread; opens its own reader.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace WaveformPeaks {

struct Data {
  std::vector<float> pos;
  std::vector<float> neg;
  std::vector<float> rms;

  static Data empty() { return {}; }
  // {"pos": [...], "neg": [...], "rms": [...]}
  nlohmann::json toJSONObject() const;
};

// numPeaks buckets over the file; the empty record for an unopenable or empty file, no
// buckets or no channels. A read error mid-file keeps the buckets filled so far.
Data compute(const std::string& path, int numPeaks);

}  // namespace WaveformPeaks
