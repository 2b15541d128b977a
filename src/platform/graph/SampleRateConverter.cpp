#include "platform/graph/SampleRateConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>

namespace {
// Silence fed when priming: long enough that libsoxr's buffers never grow again while it streams
// (the flush at a source's end still may; a live mixer's source never ends).
constexpr uint64_t kPrimeFrames = 32768;
}  // namespace

SampleRateConverter::SampleRateConverter(double inputRate, double outputRate, uint32_t channels, Quality quality,
                                         uint32_t blockFrames)
    : inputRate_(inputRate), outputRate_(outputRate), channels_(channels), block_(std::max<uint32_t>(blockFrames, 1)) {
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
  toDrop_ = 0;
  ended_ = drained_ = false;
  if (primed_) primeForRenderThread();
}

// libsoxr grows its buffers (realloc) while it streams until they settle. One large block of
// silence at the start grows them past anything a later render needs; what the silence makes is
// dropped, so the stream comes out as if the silence had not been there.
void SampleRateConverter::primeForRenderThread() {
  auto* s = static_cast<soxr_t>(soxr_);
  primed_ = true;
  // Whole periods of the rate ratio, so the silence maps onto a whole number of output frames;
  // an odd ratio drops the nearest whole number instead.
  uint64_t period = 1;
  const auto inRate = uint64_t(inputRate_), outRate = uint64_t(outputRate_);
  if (double(inRate) == inputRate_ && double(outRate) == outputRate_ && inRate > 0 && outRate > 0)
    period = inRate / std::gcd(inRate, outRate);
  if (period > kPrimeFrames) period = 1;
  const uint64_t frames = (kPrimeFrames + period - 1) / period * period;
  const auto dropped = size_t(std::llround(double(frames) * outputRate_ / inputRate_));
  std::vector<float> silence(frames, 0.0f);
  std::vector<float> made(dropped * channels_);
  std::vector<const float*> in(channels_, silence.data());
  std::vector<float*> outs(channels_);
  for (uint32_t c = 0; c < channels_; ++c) outs[c] = made.data() + size_t(c) * dropped;
  size_t used = 0;
  size_t produced = 0;
  soxr_process(s, in.data(), frames, &used, outs.data(), dropped, &produced);
  toDrop_ = dropped - produced;
  // Silence the call left unread goes in with the first pull's turn.
  inputOffset_ = 0;
  inputAvailable_ = std::min<size_t>(frames - used, block_);
  std::fill(planar_.begin(), planar_.end(), 0.0f);
}

uint32_t SampleRateConverter::render(float* const* output, uint32_t frames, PullFunction pull, void* context) {
  auto* s = static_cast<soxr_t>(soxr_);
  uint32_t produced = 0;
  while (produced < frames && !drained_) {
    if (inputAvailable_ == 0 && !ended_) {
      uint32_t n = pull(context, planarPointers_.data(), block_);
      if (n == 0) {
        ended_ = true;
      } else {
        inputOffset_ = 0;
        inputAvailable_ = n;
      }
    }
    size_t used = 0;
    size_t made = 0;
    const size_t want = frames - produced;
    const bool flushing = ended_ && inputAvailable_ == 0;
    for (uint32_t c = 0; c < channels_; ++c) {
      inputPointers_[c] = planarPointers_[c] + inputOffset_;
      outputPointers_[c] = output[c] + produced;
    }
    soxr_process(s, flushing ? nullptr : inputPointers_.data(), inputAvailable_, &used, outputPointers_.data(), want,
                 &made);
    inputOffset_ += used;
    inputAvailable_ -= used;
    size_t kept = made;
    if (toDrop_ > 0) {
      const size_t drop = std::min(toDrop_, made);
      toDrop_ -= drop;
      kept -= drop;
      for (uint32_t c = 0; c < channels_; ++c)
        std::memmove(outputPointers_[c], outputPointers_[c] + drop, kept * sizeof(float));
    }
    produced += uint32_t(kept);
    if (flushing && made == 0) drained_ = true;
  }
  return produced;
}
