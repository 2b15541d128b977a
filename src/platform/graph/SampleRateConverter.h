#pragma once
// Sample-rate conversion (libsoxr) with a pull interface: the converter asks its source for
// input as it needs it. render() allocates nothing once constructed, so it may run on the
// render thread when the pull does not block. One thread at a time.
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

class SampleRateConverter {
 public:
  enum class Quality { high, veryHigh };  // high: live mixers; very high: offline renders
  // Fills up to maxFrames frames of one pointer per channel; returns the count, 0 at the end.
  // A plain function and its context, so a render-thread pull builds no function object.
  using PullFunction = uint32_t (*)(void* context, float* const* channels, uint32_t maxFrames);

  // Throws std::runtime_error when the converter cannot be made.
  SampleRateConverter(double inputRate, double outputRate, uint32_t channels, Quality quality,
                      uint32_t blockFrames = 4096);
  ~SampleRateConverter();
  SampleRateConverter(const SampleRateConverter&) = delete;
  SampleRateConverter& operator=(const SampleRateConverter&) = delete;

  // Writes up to `frames` output frames; fewer only once the source has ended and the
  // converter's tail is flushed.
  uint32_t render(float* const* output, uint32_t frames, PullFunction pull, void* context);
  // Any callable as the pull; it is called in place, never copied.
  template <class Pull>
  uint32_t render(float* const* output, uint32_t frames, Pull&& pull) {
    using Callable = std::remove_reference_t<Pull>;
    return render(
        output, frames,
        [](void* context, float* const* channels, uint32_t maxFrames) -> uint32_t {
          return (*static_cast<Callable*>(context))(channels, maxFrames);
        },
        const_cast<void*>(static_cast<const void*>(&pull)));
  }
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
