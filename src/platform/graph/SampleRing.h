#pragma once
// Render-thread safe: a single-producer single-consumer ring of non-interleaved float frames
// with a fixed channel count. Allocates only in the constructor.
#include <atomic>
#include <cstdint>
#include <vector>

class SampleRing {
 public:
  SampleRing(uint32_t channels, uint32_t capacityFrames);
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  uint32_t channelCount() const { return channels_; }
  uint32_t capacity() const { return capacity_; }
  // Frames the consumer can read / the producer can write right now.
  uint32_t readable() const;
  uint32_t writable() const;

  // Producer: writes up to frames frames (channels beyond srcChannels are written as silence;
  // a null src writes silence). Returns the frames written.
  uint32_t write(const float* const* src, uint32_t srcChannels, uint32_t frames);
  // Consumer: reads up to frames frames into dst (dstChannels pointers; missing ring channels
  // give silence). Returns the frames read.
  uint32_t read(float* const* dst, uint32_t dstChannels, uint32_t frames);
  // Consumer: drops up to frames frames.
  uint32_t skip(uint32_t frames);

 private:
  uint32_t channels_;
  uint32_t capacity_;
  std::vector<float> data_;  // channel-major, capacity_ frames per channel
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> read_{0};
};
