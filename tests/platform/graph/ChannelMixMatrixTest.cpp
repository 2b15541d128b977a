#include "platform/graph/ChannelMixMatrix.h"

#include <gtest/gtest.h>

namespace {

AudioFormat format(uint32_t channels, std::optional<uint32_t> tag = std::nullopt) {
  AudioFormat f = AudioFormat::standard(48000, channels);
  if (tag) f.channelLayout = ChannelLayout{*tag, 0, {}};
  return f;
}

}  // namespace

TEST(ChannelMixMatrix, FoldsEachLayoutToItsOutputs) {
  const float h = 0.70710678f;
  struct Case {
    const char* name;
    AudioFormat in;
    uint32_t out;
    std::vector<float> gains;  // rows: outputs
  };
  const Case cases[] = {
      {"mono to stereo", format(1), 2, {1, 1}},
      {"stereo to mono", format(2), 1, {0.5f, 0.5f}},
      {"stereo to stereo", format(2), 2, {1, 0, 0, 1}},
      {"3.0", format(3, ChannelLayoutTag::mpeg3_0A), 2, {1, 0, h, 0, 1, h}},
      {"quadraphonic", format(4, ChannelLayoutTag::quadraphonic), 2, {1, 0, h, 0, 0, 1, 0, h}},
      {"5.0", format(5, ChannelLayoutTag::mpeg5_0A), 2, {1, 0, h, h, 0, 0, 1, h, 0, h}},
      {"5.1 drops the LFE", format(6, ChannelLayoutTag::mpeg5_1A), 2, {1, 0, h, 0, h, 0, 0, 1, h, 0, 0, h}},
      {"6.1", format(7, ChannelLayoutTag::mpeg6_1A), 2, {1, 0, h, 0, h, 0, 0.5f, 0, 1, h, 0, 0, h, 0.5f}},
      {"7.1", format(8, ChannelLayoutTag::mpeg7_1C), 2, {1, 0, h, 0, h, 0, h, 0, 0, 1, h, 0, 0, h, 0, h}},
      {"6 channels without a layout go in order", format(6), 2, {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"a layout of another channel count goes in order",
       format(4, ChannelLayoutTag::mpeg5_1A),
       2,
       {1, 0, 0, 0, 0, 1, 0, 0}},
      {"stereo to 6 channels", format(2), 6, {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto gains = ChannelMixMatrix::make(c.in, c.out);
    ASSERT_EQ(gains.size(), c.gains.size()) << c.name;
    for (size_t i = 0; i < gains.size(); ++i) EXPECT_NEAR(gains[i], c.gains[i], 1e-6) << c.name << " gain " << i;
  }
  EXPECT_TRUE(ChannelMixMatrix::isIdentity(ChannelMixMatrix::make(format(2), 2), 2, 2));
  EXPECT_FALSE(ChannelMixMatrix::isIdentity(ChannelMixMatrix::make(format(1), 2), 1, 2));
}
