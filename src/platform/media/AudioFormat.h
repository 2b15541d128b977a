#pragma once
// An audio stream format: the processing format is always 32-bit float, non-interleaved.
#include "platform/media/ChannelLayout.h"

#include <cstdint>
#include <optional>

struct AudioFormat {
  double sampleRate = 0;
  uint32_t channelCount = 0;
  std::optional<ChannelLayout> channelLayout;

  bool operator==(const AudioFormat&) const = default;

  // The standard float non-interleaved format of a rate and channel count, without a layout.
  static AudioFormat standard(double sampleRate, uint32_t channelCount) {
    return AudioFormat{sampleRate, channelCount, std::nullopt};
  }
};
