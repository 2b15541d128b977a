#include "platform/media/ChannelLayout.h"

#include <bit>

namespace {

// WAVE speaker bits: FL 0x1, FR 0x2, FC 0x4, LFE 0x8, BL 0x10, BR 0x20, BC 0x100, SL 0x200, SR 0x400.
struct Named {
  uint32_t tag;
  uint32_t mask;
};
constexpr Named namedMasks[] = {
    {ChannelLayoutTag::mono, 0x4},          {ChannelLayoutTag::stereo, 0x3},     {ChannelLayoutTag::mpeg3_0A, 0x7},
    {ChannelLayoutTag::quadraphonic, 0x33}, {ChannelLayoutTag::mpeg5_0A, 0x37},  {ChannelLayoutTag::mpeg5_1A, 0x3F},
    {ChannelLayoutTag::mpeg6_1A, 0x13F},    {ChannelLayoutTag::mpeg7_1C, 0x63F},
};
// Side pairs written in place of back pairs by many tools.
constexpr Named sideMasks[] = {
    {ChannelLayoutTag::quadraphonic, 0x603},
    {ChannelLayoutTag::mpeg5_0A, 0x607},
    {ChannelLayoutTag::mpeg5_1A, 0x60F},
    {ChannelLayoutTag::mpeg6_1A, 0x70F},
};

}  // namespace

std::optional<ChannelLayout> ChannelLayout::fromWaveMask(uint32_t mask, uint32_t channels) {
  if (mask == 0 || uint32_t(std::popcount(mask)) != channels) return std::nullopt;
  for (const auto& n : namedMasks) {
    if (n.mask == mask) return ChannelLayout{n.tag, 0, {}};
  }
  for (const auto& n : sideMasks) {
    if (n.mask == mask) return ChannelLayout{n.tag, 0, {}};
  }
  return ChannelLayout{ChannelLayoutTag::useChannelBitmap, mask, {}};
}

uint32_t ChannelLayout::waveMask() const {
  if (tag == ChannelLayoutTag::useChannelBitmap) return bitmap;
  for (const auto& n : namedMasks) {
    if (n.tag == tag) return n.mask;
  }
  return 0;
}
