#include "platform/media/PcmBuffer.h"

#include <algorithm>

PcmBuffer::PcmBuffer(const AudioFormat& format, uint32_t frameCapacity) : format_(format), capacity_(frameCapacity) {
  storage_.assign(size_t(format.channelCount) * frameCapacity, 0.0f);
  pointers_.resize(format.channelCount);
  for (uint32_t c = 0; c < format.channelCount; ++c) pointers_[c] = storage_.data() + size_t(c) * frameCapacity;
}

void PcmBuffer::clear() { std::fill(storage_.begin(), storage_.end(), 0.0f); }
