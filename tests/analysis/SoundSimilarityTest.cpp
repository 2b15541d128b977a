/*
 * Checks the 32-value sound fingerprint from the band edges it is built on, through the distance
 * between two prints and their byte form, to the values measured from samples. The signals come
 * from Synth, whose known frequency, length and burst count let the expected numbers be worked out
 * by hand. Samples go through fingerprintOfSamples, which returns no value when the input is
 * shorter than one frame or too quiet.
 */
#include "analysis/SoundSimilarity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Synth.h"

namespace {

// The values are distinct multiples of 0.25 from −3.0 to 4.75. A float holds them exactly, so the
// encode and decode round trip can be compared with plain equality.
SoundSimilarity::Fingerprint ramp() {
  SoundSimilarity::Fingerprint values(32);
  for (size_t i = 0; i < 32; ++i) values[i] = static_cast<float>(i) * 0.25f - 3.0f;
  return values;
}

}  // namespace

// The 25 edges bound 24 bands. Bins are rate / 2048 wide, 23.4 Hz at 48000 Hz, so edge 683 there
// and edge 743 at 44100 Hz both lie near 16 kHz. At 22050 Hz half the rate is below that, and the
// top edge follows the rate instead.
TEST(SoundSimilarity, MelEdgesAtCommonRates) {
  const std::array<int, 25> at48k = {2,   6,   11,  17,  23,  31,  39,  48,  59,  72,  86,  102, 120,
                                     141, 165, 192, 222, 257, 297, 342, 394, 453, 520, 596, 683};
  EXPECT_EQ(SoundSimilarity::melEdges(48000), at48k);
  const auto at44k = SoundSimilarity::melEdges(44100);
  EXPECT_EQ(at44k.front(), 2);
  EXPECT_EQ(at44k.back(), 743);
  // At 22050 Hz the top edge is 0.95 × 11025 Hz, i.e. bin 972.8 → 973.
  EXPECT_EQ(SoundSimilarity::melEdges(22050).back(), 973);
}

TEST(SoundSimilarity, DistanceTable) {
  const auto a = ramp();
  auto onlyLast = a;
  // Value 31 carries no weight: moving it from 4.75 to 99 must leave the distance at 0.
  onlyLast[31] = 99;
  auto centroid = a;
  centroid[24] += 0.5f;  // 2 × 0.5
  auto flatness = a;
  flatness[26] += 0.15f;  // 0.15 / 0.15
  auto bands = a;
  for (size_t i = 0; i < 24; ++i) bands[i] += 6.0f;  // 1.6 × 6 / 6
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    SoundSimilarity::Fingerprint other;
    float expected;
  };
  const Case cases[] = {
      {"self", a, 0.0f},
      {"differs only in value 31", onlyLast, 0.0f},
      {"31 values", SoundSimilarity::Fingerprint(a.begin(), a.end() - 1), inf},
      {"empty", {}, inf},
      {"centroid", centroid, 1.0f},
      {"flatness", flatness, 1.0f},
      {"bands", bands, 1.6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float d = SoundSimilarity::distance(a, c.other);
    // Infinity needs its own check, because inf − inf is NaN and EXPECT_NEAR would fail on it.
    if (std::isinf(c.expected)) {
      EXPECT_TRUE(std::isinf(d));
    } else {
      EXPECT_NEAR(d, c.expected, 1e-5);
    }
  }
}

TEST(SoundSimilarity, EncodeIsLittleEndianFloat32) {
  const auto values = ramp();
  const auto bytes = SoundSimilarity::encode(values);
  ASSERT_EQ(bytes.size(), 128u);
  // value 0 = −3.0f = 0xC0400000
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0x00);
  EXPECT_EQ(bytes[2], 0x40);
  EXPECT_EQ(bytes[3], 0xC0);
  EXPECT_TRUE(SoundSimilarity::encode({}).empty());
  EXPECT_EQ(SoundSimilarity::decode(bytes), values);
  // 124 and 132 bytes are 31 and 33 floats. Zero bytes are refused as well, although that is what
  // an empty print encodes to.
  for (size_t size : {0u, 124u, 132u}) {
    EXPECT_FALSE(SoundSimilarity::decode(std::vector<uint8_t>(size, 0)).has_value()) << size;
  }
}

TEST(SoundSimilarity, FrameCountAndSilenceFloor) {
  const double rate = 48000;
  const auto longTone = Synth::tone(rate, 300, 1.0);
  const std::span<const float> all(longTone);
  // One whole frame of 2048 samples is the least that gives a print.
  EXPECT_FALSE(SoundSimilarity::fingerprintOfSamples(all.first(2047), rate, 1).has_value());
  EXPECT_TRUE(SoundSimilarity::fingerprintOfSamples(all.first(2048), rate, 1).has_value());
  EXPECT_TRUE(SoundSimilarity::fingerprintOfSamples(all.first(3071), rate, 1).has_value());
  const std::vector<float> silence(48000, 0.0f);
  EXPECT_FALSE(SoundSimilarity::fingerprintOfSamples(silence, rate, 1).has_value());
  // Quieter than the energy floor of the windowed frame: still silence.
  const std::vector<float> whisper(48000, 1e-7f);
  EXPECT_FALSE(SoundSimilarity::fingerprintOfSamples(whisper, rate, 1).has_value());
}

TEST(SoundSimilarity, ScalarValues) {
  const double rate = 48000;
  const auto tone = Synth::tone(rate, 1000, 2.0, 1);
  // The duration is an argument of its own: two seconds of tone are passed as 600 s, and value 30
  // must follow the argument, not the sample count.
  const auto print = SoundSimilarity::fingerprintOfSamples(tone, rate, 600.0);
  ASSERT_TRUE(print.has_value());
  ASSERT_EQ(print->size(), 32u);
  EXPECT_NEAR((*print)[24], std::log2(1000.0), 0.1);  // centroid of a 1 kHz sine
  EXPECT_NEAR((*print)[29], 2.0, 0.01);               // 2000 crossings per second
  EXPECT_NEAR((*print)[30], std::log2(600.0), 1e-5);  // whole-file duration
  EXPECT_EQ((*print)[31], 1.0f);
  double bandMean = 0;
  for (size_t i = 0; i < 24; ++i) bandMean += (*print)[i];
  EXPECT_NEAR(bandMean / 24, 0.0, 1e-4);
  // A duration of 0.01 s is raised to 0.05 s before the logarithm, so value 30 is about −4.32.
  const auto tiny = SoundSimilarity::fingerprintOfSamples(tone, rate, 0.01);
  EXPECT_NEAR((*tiny)[30], std::log2(0.05), 1e-5);
}

TEST(SoundSimilarity, OnsetRateCountsRisesAtLeast100msApart) {
  const double rate = 48000;
  // Eight bursts per second for two seconds, each 20 ms of tone after 105 ms of silence; the
  // first starts after 60 ms so its rise lies inside the envelope.
  std::vector<float> bursts(static_cast<size_t>(2 * rate), 0.0f);
  // Starts are 6000 samples apart, which is 125 ms and so beyond the 100 ms minimum. The last
  // burst runs from 1.935 s to 1.955 s, inside the buffer.
  for (int k = 0; k < 16; ++k) {
    Synth::addTone(bursts, rate, 800, static_cast<size_t>((0.06 + k * 0.125) * rate), static_cast<size_t>(0.02 * rate),
                   0.5, 1);
  }
  const auto print = SoundSimilarity::fingerprintOfSamples(bursts, rate, 2.0);
  ASSERT_TRUE(print.has_value());
  // 16 rises in 2 s are 8 per second, stored as log2(8 + 1) ≈ 3.17. Adding 1 keeps the logarithm
  // finite when there are no onsets.
  EXPECT_NEAR((*print)[27], std::log2(16 / 2.0 + 1), 1e-4);
}
