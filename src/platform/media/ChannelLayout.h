#pragma once
// Channel layouts by tag, with the tag values stored files and the engine's downmix table use.
// A layout is the whole record (tag, bitmap and every channel description); it is never cut.
#include <cstdint>
#include <optional>
#include <vector>

namespace ChannelLayoutTag {
constexpr uint32_t useChannelDescriptions = 0x00000000;
constexpr uint32_t useChannelBitmap = 0x00010000;
constexpr uint32_t mono = 0x00640001;
constexpr uint32_t stereo = 0x00650002;
constexpr uint32_t quadraphonic = 0x006C0004;
constexpr uint32_t mpeg3_0A = 0x00710003;
constexpr uint32_t mpeg5_0A = 0x00750005;
constexpr uint32_t mpeg5_1A = 0x00790006;
constexpr uint32_t mpeg6_1A = 0x007D0007;
constexpr uint32_t mpeg7_1C = 0x00800008;
constexpr uint32_t discreteInOrder = 0x00930000;  // | channel count
constexpr uint32_t unknown = 0xFFFF0000;          // | channel count

// Lower 16 bits of a named tag; 0 for the description and bitmap forms.
inline uint32_t channelCount(uint32_t tag) { return tag & 0xFFFF; }
inline uint32_t upperBits(uint32_t tag) { return tag >> 16; }
}  // namespace ChannelLayoutTag

struct ChannelLayout {
  uint32_t tag = ChannelLayoutTag::unknown;
  uint32_t bitmap = 0;                  // for useChannelBitmap: the WAVE speaker bits
  std::vector<uint32_t> channelLabels;  // for useChannelDescriptions: one label per channel

  bool operator==(const ChannelLayout&) const = default;

  // The named layout for a WAVE speaker mask when one matches in channel order, else a bitmap
  // layout; none for an empty mask or one whose bit count differs from the channel count.
  static std::optional<ChannelLayout> fromWaveMask(uint32_t mask, uint32_t channels);
  // The WAVE speaker mask this layout stands for, 0 when it has none.
  uint32_t waveMask() const;
};
