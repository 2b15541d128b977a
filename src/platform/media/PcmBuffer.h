#pragma once
// A non-interleaved 32-bit float buffer: a fixed capacity and a settable frame length.
// Allocates only in the constructor, so render code can reuse a prepared buffer.
#include "platform/media/AudioFormat.h"

#include <cstdint>
#include <vector>

class PcmBuffer {
 public:
  PcmBuffer(const AudioFormat& format, uint32_t frameCapacity);

  const AudioFormat& format() const { return format_; }
  uint32_t channelCount() const { return format_.channelCount; }
  uint32_t frameCapacity() const { return capacity_; }
  uint32_t frameLength() const { return length_; }
  // Clamped to the capacity.
  void setFrameLength(uint32_t frames) { length_ = frames < capacity_ ? frames : capacity_; }

  // One pointer per channel; each channel holds frameCapacity() samples.
  float* const* floatChannelData() { return pointers_.data(); }
  const float* const* floatChannelData() const { return pointers_.data(); }
  float* channel(uint32_t index) { return pointers_[index]; }
  const float* channel(uint32_t index) const { return pointers_[index]; }

  // Zeros every channel over the whole capacity.
  void clear();

 private:
  AudioFormat format_;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  std::vector<float> storage_;
  std::vector<float*> pointers_;
};
