#include "analysis/KeyAnalyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "Synth.h"

using KeyAnalyzer::Chroma;
using KeyAnalyzer::Result;

namespace {

Chroma chromaOf(std::initializer_list<int> classes) {
  Chroma c{};
  for (int pc : classes) c[static_cast<size_t>(pc)] = 1.0;
  return c;
}

}  // namespace

TEST(KeyAnalyzer, EstimateKeyFromChromaVectors) {
  struct Case {
    const char* name;
    Chroma chroma;
    int key;
    bool minor;
    double confidence;  // negative: not checked
  };
  const Case cases[] = {
      // C major 0.834 ahead of E minor 0.760: (2 × 0.074 + 0.6 × 0.834) × 1.
      {"C E G", chromaOf({0, 4, 7}), 0, false, 0.647},
      {"C D# G clamps to 1", chromaOf({0, 3, 7}), 0, true, 1.0},
      {"A C E", chromaOf({9, 0, 4}), 9, true, -1},
      {"F# A# C#", chromaOf({6, 10, 1}), 6, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = KeyAnalyzer::estimateKey(c.chroma);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->keyIndex, c.key);
    EXPECT_EQ(result->isMinor, c.minor);
    if (c.confidence >= 0) {
      EXPECT_NEAR(result->confidence, c.confidence, 0.002);
    }
  }
}

TEST(KeyAnalyzer, EstimateKeyRefusesEmptyOrWrongChroma) {
  const std::vector<double> zeros(12, 0.0), eleven(11, 1.0), negative(12, -1.0);
  EXPECT_FALSE(KeyAnalyzer::estimateKey(std::vector<double>{}).has_value());
  EXPECT_FALSE(KeyAnalyzer::estimateKey(zeros).has_value());
  EXPECT_FALSE(KeyAnalyzer::estimateKey(eleven).has_value());
  EXPECT_FALSE(KeyAnalyzer::estimateKey(negative).has_value());
}

TEST(KeyAnalyzer, FlatChromaTiesGoToCMajorWithLowConfidence) {
  const std::vector<double> flat(12, 1.0);
  const auto result = KeyAnalyzer::estimateKey(flat);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->keyIndex, 0);
  EXPECT_FALSE(result->isMinor);
  EXPECT_EQ(result->confidence, 0.0);
}

TEST(KeyAnalyzer, NamesUseSharpsAndMinorSuffix) {
  struct Case {
    int key;
    bool minor;
    const char* name;
  };
  const Case cases[] = {{0, false, "C"}, {6, true, "F#m"}, {10, false, "A#"}, {11, true, "Bm"}};
  for (const Case& c : cases) EXPECT_EQ((Result{c.key, c.minor, 0}.name()), c.name);
}

TEST(KeyAnalyzer, PitchClassRoundsHalfAwayFromZero) {
  struct Case {
    double midi;
    int pc;
  };
  const Case cases[] = {{60.0, 0}, {60.5, 1}, {59.5, 0}, {-0.5, 11}, {-1.0, 11}, {69.49, 9}};
  for (const Case& c : cases) EXPECT_EQ(KeyAnalyzer::pitchClassOf(c.midi), c.pc) << c.midi;
}

TEST(KeyAnalyzer, ChromaNeedsOneFullFrame) {
  const double rate = 48000;
  const auto longTone = Synth::tone(rate, 440, 1.0);
  const std::span<const float> all(longTone);
  const Chroma short8191 = KeyAnalyzer::chroma(all.first(8191), rate, 55);
  const Chroma exact8192 = KeyAnalyzer::chroma(all.first(8192), rate, 55);
  const Chroma zeroRate = KeyAnalyzer::chroma(all, 0, 55);
  for (double v : short8191) EXPECT_EQ(v, 0.0);
  for (double v : zeroRate) EXPECT_EQ(v, 0.0);
  EXPECT_GT(exact8192[9], 0.0);
  // A 440 Hz tone puts most of its weight on A.
  EXPECT_EQ(std::max_element(exact8192.begin(), exact8192.end()) - exact8192.begin(), 9);
  // Silence gives no key.
  const std::vector<float> silence(48000, 0.0f);
  EXPECT_FALSE(KeyAnalyzer::estimateKey(KeyAnalyzer::chroma(silence, rate, 55)).has_value());
}

// Keys of synthesised triads and scales in all twelve keys; the hit rate is printed.
TEST(KeyAnalyzer, KeysOfSynthesisedTriadsAndScales) {
  const double rate = 44100;
  const std::vector<int> majorScale = {0, 2, 4, 5, 7, 9, 11, 12, 7, 4, 0};
  const std::vector<int> harmonicMinor = {0, 2, 3, 5, 7, 8, 11, 12, 7, 3, 0};
  int hits = 0, total = 0;
  for (int tonic = 0; tonic < 12; ++tonic) {
    for (int shape = 0; shape < 4; ++shape) {
      const bool minor = shape % 2 == 1;
      std::vector<float> signal;
      const double base = 48 + tonic;  // C3 … B3
      if (shape < 2) {
        signal = Synth::chord(rate, {base, base + 12, base + 12 + (minor ? 3 : 4), base + 19}, 3.0);
      } else {
        std::vector<double> notes;
        for (int step : minor ? harmonicMinor : majorScale) notes.push_back(base + 12 + step);
        signal = Synth::melody(rate, notes, 0.4);
      }
      const auto result = KeyAnalyzer::estimateKey(KeyAnalyzer::chroma(signal, rate, 55));
      const bool hit = result && result->keyIndex == tonic && result->isMinor == minor;
      ++total;
      hits += hit ? 1 : 0;
      const char* kinds[] = {"major triad", "minor triad", "major scale", "harmonic minor scale"};
      EXPECT_TRUE(hit) << KeyAnalyzer::noteNames()[static_cast<size_t>(tonic)] << " " << kinds[shape] << " -> "
                       << (result ? result->name() : "none");
    }
  }
  std::printf("key hit rate: %d/%d\n", hits, total);
}
