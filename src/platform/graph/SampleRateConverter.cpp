#include "platform/graph/SampleRateConverter.h"

#include <soxr.h>

#include <algorithm>
#include <stdexcept>
#include <string>

SampleRateConverter::SampleRateConverter(double inputRate, double outputRate, uint32_t channels, Quality quality,
                                         uint32_t blockFrames)
    : channels_(channels), block_(std::max<uint32_t>(blockFrames, 1)) {
  soxr_error_t error = nullptr;
  // Split channels in and out: soxr works per channel anyway, so nothing is interleaved here.
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  soxr_quality_spec_t q = soxr_quality_spec(quality == Quality::veryHigh ? SOXR_VHQ : SOXR_HQ, 0);
  soxr_ = soxr_create(inputRate, outputRate, channels, &error, &io, &q, nullptr);
  if (error || !soxr_) throw std::runtime_error(std::string("Sample-rate converter: ") + (error ? error : "failed"));
  planar_.assign(size_t(block_) * channels, 0.0f);
  planarPointers_.resize(channels);
  for (uint32_t c = 0; c < channels; ++c) planarPointers_[c] = planar_.data() + size_t(c) * block_;
  inputPointers_.resize(channels);
  outputPointers_.resize(channels);
}

SampleRateConverter::~SampleRateConverter() { soxr_delete(static_cast<soxr_t>(soxr_)); }

void SampleRateConverter::reset() {
  soxr_clear(static_cast<soxr_t>(soxr_));
  inputOffset_ = inputAvailable_ = 0;
  ended_ = drained_ = false;
}

uint32_t SampleRateConverter::render(float* const* output, uint32_t frames, const Pull& pull) {
  auto* s = static_cast<soxr_t>(soxr_);
  uint32_t produced = 0;
  while (produced < frames && !drained_) {
    if (inputAvailable_ == 0 && !ended_) {
      uint32_t n = pull(planarPointers_.data(), block_);
      if (n == 0) {
        ended_ = true;
      } else {
        inputOffset_ = 0;
        inputAvailable_ = n;
      }
    }
    size_t used = 0;
    size_t made = 0;
    const size_t want = std::min<size_t>(frames - produced, block_);
    const bool flushing = ended_ && inputAvailable_ == 0;
    for (uint32_t c = 0; c < channels_; ++c) {
      inputPointers_[c] = planarPointers_[c] + inputOffset_;
      outputPointers_[c] = output[c] + produced;
    }
    soxr_process(s, flushing ? nullptr : inputPointers_.data(), inputAvailable_, &used, outputPointers_.data(), want,
                 &made);
    inputOffset_ += used;
    inputAvailable_ -= used;
    produced += uint32_t(made);
    if (flushing && made == 0) drained_ = true;
  }
  return produced;
}
