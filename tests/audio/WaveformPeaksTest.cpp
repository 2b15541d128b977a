/*
 * Checks the reduction of an audio file to a requested number of buckets, each with a positive
 * peak, a negative peak and an RMS value. Audio is written to a temporary folder and compute reads
 * it back by path, so decoding is covered along with the arithmetic. Input that cannot be measured
 * gives empty arrays instead of an exception.
 */
#include "audio/WaveformPeaks.h"

#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

using namespace AudioFixtures;

TEST(WaveformPeaks, BucketsFollowTheFileAndTheRequest) {
  TempFolder folder;
  struct Case {
    const char* name;
    Channels data;
    int numPeaks;
    size_t checkBucket;
    float pos, neg, rms;
    size_t zeroFrom;  // buckets from here on are all 0 (SIZE_MAX: none)
  };
  Channels square(1, std::vector<float>(24000));
  for (size_t i = 0; i < square[0].size(); ++i) square[0][i] = (i % 2) ? -1.0f : 1.0f;
  Channels tooLoud(1, std::vector<float>(12000, 1.5f));
  Channels leftSilent = {std::vector<float>(24000, 0.0f), std::vector<float>(24000, 0.5f)};
  Channels lastLonger(1, std::vector<float>(12001, 0.0f));
  lastLonger[0][11999] = 0.25f;
  lastLonger[0][12000] = -0.5f;
  const Case cases[] = {
      {"silence", constant(2, 5000, 0), 12000, 100, 0, 0, 0, 0},
      {"ten frames", constant(1, 10, 0.5f), 12000, 9, 0.5f, 0, 0.5f, 10},
      {"square wave", square, 12000, 7, 1, 1, 1, SIZE_MAX},
      {"values above 1 are capped", tooLoud, 12000, 3, 1, 0, 1, SIZE_MAX},
      {"left silent, right 0.5", leftSilent, 12000, 5, 0.5f, 0, std::sqrt(0.125f), SIZE_MAX},
      {"last bucket takes the remainder", lastLonger, 12000, 11999, 0.25f, 0.5f, std::sqrt((0.0625f + 0.25f) / 2),
       SIZE_MAX},
  };
  for (const auto& c : cases) {
    std::string path = folder.file("peaks.wav");
    // The same path is overwritten for each case, so a result remembered by path alone would fail
    // the later ones.
    write(path, c.data);
    auto data = WaveformPeaks::compute(path, c.numPeaks);
    ASSERT_EQ(data.pos.size(), size_t(c.numPeaks)) << c.name;
    ASSERT_EQ(data.neg.size(), size_t(c.numPeaks)) << c.name;
    ASSERT_EQ(data.rms.size(), size_t(c.numPeaks)) << c.name;
    EXPECT_FLOAT_EQ(data.pos[c.checkBucket], c.pos) << c.name;
    EXPECT_FLOAT_EQ(data.neg[c.checkBucket], c.neg) << c.name;
    EXPECT_NEAR(data.rms[c.checkBucket], c.rms, 1e-6) << c.name;
    // SIZE_MAX is cut to the array size, which makes the loop run zero times.
    for (size_t b = std::min<size_t>(c.zeroFrom, data.pos.size()); b < data.pos.size(); ++b) {
      ASSERT_TRUE(data.pos[b] == 0 && data.neg[b] == 0 && data.rms[b] == 0) << c.name << " bucket " << b;
    }
  }
}

TEST(WaveformPeaks, FailuresGiveTheEmptyRecord) {
  TempFolder folder;
  // One channel with no frames: a file that exists but has nothing to measure.
  write(folder.file("empty.wav"), Channels(1));
  write(folder.file("ok.wav"), constant(1, 100, 0.1f));
  struct Case {
    const char* name;
    std::string path;
    int numPeaks;
  };
  const Case cases[] = {
      {"missing", folder.file("missing.wav"), 10},
      {"not audio", folder.write("text.wav", "hello, this is not audio"), 10},
      {"no frames", folder.file("empty.wav"), 10},
      {"no buckets", folder.file("ok.wav"), 0},
  };
  for (const auto& c : cases) {
    auto data = WaveformPeaks::compute(c.path, c.numPeaks);
    EXPECT_TRUE(data.pos.empty() && data.neg.empty() && data.rms.empty()) << c.name;
    // The empty record still has its three keys, with empty arrays rather than nulls.
    EXPECT_EQ(data.toJSONObject(), (nlohmann::json{{"pos", nlohmann::json::array()},
                                                   {"neg", nlohmann::json::array()},
                                                   {"rms", nlohmann::json::array()}}))
        << c.name;
  }
}

TEST(WaveformPeaks, AFileWithALyingExtensionIsMeasuredThroughItsAlias) {
  TempFolder folder;
  write(folder.file("real.wav"), constant(1, 1000, 0.5f));
  // The copy keeps its WAV bytes under an mp3 name, so decoding has to go by content. With 1000
  // frames in 10 buckets, bucket 4 covers frames 400 to 499.
  ASSERT_TRUE(run("cp " + folder.file("real.wav") + " " + folder.file("lying.mp3")));
  auto data = WaveformPeaks::compute(folder.file("lying.mp3"), 10);
  ASSERT_EQ(data.pos.size(), 10u);
  EXPECT_FLOAT_EQ(data.pos[4], 0.5f);
}
