#pragma once
// Sample-rate conversion (libsoxr) with a pull interface: the converter asks its source for
// input as it needs it. render() allocates nothing once constructed, so it may run on the
// render thread when the pull does not block. One thread at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class SampleRateConverter {
 public:
  enum class Quality { high, veryHigh };  // high: live mixers; very high: offline renders
  // Fills up to maxFrames frames of one pointer per channel; returns the count, 0 at the end.
  using Pull = std::function<uint32_t(float* const* channels, uint32_t maxFrames)>;

  // Throws std::runtime_error when the converter cannot be made.
  SampleRateConverter(double inputRate, double outputRate, uint32_t channels, Quality quality,
                      uint32_t blockFrames = 4096);
  ~SampleRateConverter();
  SampleRateConverter(const SampleRateConverter&) = delete;
  SampleRateConverter& operator=(const SampleRateConverter&) = delete;

  // Writes up to `frames` output frames; fewer only once the source has ended and the
  // converter's tail is flushed.
  uint32_t render(float* const* output, uint32_t frames, const Pull& pull);
  // Forgets buffered input and the end state, for a new stream at the same rates.
  void reset();

 private:
  void* soxr_;
  uint32_t channels_;
  uint32_t block_;
  std::vector<float> planar_;
  std::vector<float*> planarPointers_;
  std::vector<const float*> inputPointers_;
  std::vector<float*> outputPointers_;
  size_t inputOffset_ = 0;
  size_t inputAvailable_ = 0;
  bool ended_ = false;
  bool drained_ = false;
};
