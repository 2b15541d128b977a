#include "platform/graph/SampleRing.h"

#include <algorithm>
#include <cstring>

SampleRing::SampleRing(uint32_t channels, uint32_t capacityFrames)
    : channels_(channels), capacity_(capacityFrames), data_(size_t(channels) * capacityFrames) {}

uint32_t SampleRing::readable() const {
  return uint32_t(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed));
}

uint32_t SampleRing::writable() const {
  return capacity_ - uint32_t(written_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire));
}

uint32_t SampleRing::write(const float* const* src, uint32_t srcChannels, uint32_t frames) {
  uint64_t w = written_.load(std::memory_order_relaxed);
  uint64_t r = read_.load(std::memory_order_acquire);
  uint32_t n = std::min<uint32_t>(frames, capacity_ - uint32_t(w - r));
  if (n == 0 || capacity_ == 0) return 0;
  uint32_t start = uint32_t(w % capacity_);
  uint32_t first = std::min(n, capacity_ - start);
  for (uint32_t c = 0; c < channels_; ++c) {
    float* base = data_.data() + size_t(c) * capacity_;
    if (src && c < srcChannels && src[c]) {
      std::memcpy(base + start, src[c], first * sizeof(float));
      std::memcpy(base, src[c] + first, (n - first) * sizeof(float));
    } else {
      std::memset(base + start, 0, first * sizeof(float));
      std::memset(base, 0, (n - first) * sizeof(float));
    }
  }
  written_.store(w + n, std::memory_order_release);
  return n;
}

uint32_t SampleRing::read(float* const* dst, uint32_t dstChannels, uint32_t frames) {
  uint64_t r = read_.load(std::memory_order_relaxed);
  uint64_t w = written_.load(std::memory_order_acquire);
  uint32_t n = std::min<uint32_t>(frames, uint32_t(w - r));
  if (n == 0 || capacity_ == 0) return 0;
  uint32_t start = uint32_t(r % capacity_);
  uint32_t first = std::min(n, capacity_ - start);
  for (uint32_t c = 0; c < dstChannels; ++c) {
    if (!dst[c]) continue;
    if (c >= channels_) {
      std::memset(dst[c], 0, n * sizeof(float));
      continue;
    }
    const float* base = data_.data() + size_t(c) * capacity_;
    std::memcpy(dst[c], base + start, first * sizeof(float));
    std::memcpy(dst[c] + first, base, (n - first) * sizeof(float));
  }
  read_.store(r + n, std::memory_order_release);
  return n;
}

uint32_t SampleRing::skip(uint32_t frames) {
  uint64_t r = read_.load(std::memory_order_relaxed);
  uint64_t w = written_.load(std::memory_order_acquire);
  uint32_t n = std::min<uint32_t>(frames, uint32_t(w - r));
  read_.store(r + n, std::memory_order_release);
  return n;
}
