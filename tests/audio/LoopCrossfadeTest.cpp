#include "audio/LoopCrossfade.h"

#include "audio/LoopMatchFinder.h"
#include "audio/ZeroCrossingFinder.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace AudioFixtures;
using LoopCrossfade::BlendMode;

namespace {
std::vector<float> ramp(size_t n) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = float(i) / float(n);
  return x;
}
}  // namespace

TEST(LoopCrossfade, BlendsAndCorrelations) {
  const auto r = ramp(101);
  EXPECT_EQ(LoopCrossfade::blend(r, r, BlendMode::adaptive).size(), 101u);
  auto same = LoopCrossfade::blend(r, r, BlendMode::adaptive);
  for (size_t i = 0; i < r.size(); ++i) EXPECT_NEAR(same[i], r[i], 1e-6) << "equal gain keeps identical input";
  auto power = LoopCrossfade::blend(std::vector<float>(101, 1), std::vector<float>(101, 1), BlendMode::equalPower);
  EXPECT_NEAR(power[50], std::sqrt(2.0f), 1e-5);
  EXPECT_EQ(LoopCrossfade::blend(ramp(100), ramp(80), BlendMode::adaptive).size(), 80u);
  EXPECT_TRUE(LoopCrossfade::blend(ramp(1), ramp(50), BlendMode::adaptive).empty());

  std::vector<float> negated(r.size());
  for (size_t i = 0; i < r.size(); ++i) negated[i] = -r[i];
  EXPECT_NEAR(LoopCrossfade::correlation(r, negated), -1, 1e-6);
  EXPECT_EQ(LoopCrossfade::correlation(r, std::vector<float>(101, 0)), 0);

  // Rise 1 becomes 2 frames: the incoming side is at full gain from frame 2.
  auto mirror = LoopCrossfade::blendMirrorSeam(std::vector<float>(10, 0), std::vector<float>(10, 1), 1);
  EXPECT_FLOAT_EQ(mirror[0], 0);
  EXPECT_FLOAT_EQ(mirror[1], 1);
  auto wide = LoopCrossfade::blendMirrorSeam(std::vector<float>(10, 0), std::vector<float>(10, 1), 50);
  EXPECT_FLOAT_EQ(wide[9], 1);
  EXPECT_LT(wide[5], 1);
}

TEST(LoopCrossfade, EnvelopeCorrectionKeepsEdgesAndSkipsShortOrSilentSeams) {
  const double rate = 44100;
  std::vector<float> shortSeam(2000, 0.3f);
  EXPECT_EQ(LoopCrossfade::envelopeCorrected(shortSeam, shortSeam, shortSeam, rate), shortSeam);
  const size_t n = 8000;
  std::vector<float> out(n), in(n), seam(n);
  for (size_t i = 0; i < n; ++i) {
    out[i] = float(0.5 * std::sin(0.05 * double(i)));
    in[i] = float(0.5 * std::sin(0.07 * double(i)));
    seam[i] = float(double(out[i] + in[i]) * 0.4);  // a dip in the middle
  }
  auto corrected = LoopCrossfade::envelopeCorrected(seam, out, in, rate);
  EXPECT_EQ(corrected.front(), seam.front());
  EXPECT_EQ(corrected.back(), seam.back());
  EXPECT_NE(corrected[n / 2], seam[n / 2]);
  EXPECT_EQ(LoopCrossfade::envelopeCorrected(seam, std::vector<float>(n, 0), in, rate), seam);
}

TEST(LoopCrossfade, FileMeasurements) {
  TempFolder folder;
  const double rate = 44100;
  // 0.5 s of silence, then a 0.5 s tone whose second half is at half level, then silence.
  const uint32_t frames = 44100 * 2;
  Channels data(1, std::vector<float>(frames, 0.0f));
  for (uint32_t i = 22050; i < 66150; ++i) {
    float level = i < 44100 ? 0.8f : 0.4f;
    data[0][i] = level * float(std::sin(2 * M_PI * 441 * double(i) / rate));
  }
  const std::string path = folder.file("m.wav");
  write(path, data, rate);

  EXPECT_TRUE(LoopCrossfade::regionStartsOnHit(path, 22050)) << "onset after silence";
  EXPECT_FALSE(LoopCrossfade::regionStartsOnHit(path, 1000)) << "no room for the window before";
  EXPECT_FALSE(LoopCrossfade::regionStartsOnHit(path, 33000)) << "inside a steady tone";
  EXPECT_NEAR(LoopCrossfade::loopLevelStepDb(path, 22050, 66150), 20 * std::log10(2.0), 0.05);
  EXPECT_EQ(LoopCrossfade::loopLevelStepDb(path, 22050, 22450), 0) << "400-frame region";
  EXPECT_TRUE(LoopCrossfade::tailDecaysAfter(path, 66150, 4410));
  EXPECT_FALSE(LoopCrossfade::tailDecaysAfter(path, frames - 200, 4410)) << "200 frames left";
  EXPECT_FALSE(LoopCrossfade::tailDecaysAfter(folder.file("missing.wav"), 66150, 4410));

  // A 441 Hz sine has a period of 100 frames: the joint lands a whole number of periods on.
  auto joint = LoopCrossfade::refineMirrorJoint(path, 23050, 33040);
  ASSERT_TRUE(joint.has_value());
  EXPECT_EQ((*joint - 23050) % 100, 0);
  EXPECT_LE(std::llabs(*joint - 33040), 882);
  auto nearStart = LoopCrossfade::refineMirrorJoint(path, 23050, 23100);
  ASSERT_TRUE(nearStart.has_value());
  EXPECT_GE(*nearStart, 23050 + 882) << "search begins start + w";
}

TEST(LoopCrossfade, ReadExactRefusesRangesOutsideTheFile) {
  TempFolder folder;
  write(folder.file("r.wav"), testSignal(2, 1000));
  auto file = AudioFileReader::open(folder.file("r.wav"));
  PcmBuffer buffer(file->processingFormat(), 600);
  EXPECT_TRUE(LoopCrossfade::readExact(*file, 400, buffer, 600));
  EXPECT_EQ(buffer.frameLength(), 600u);
  EXPECT_EQ(buffer.channel(1)[0], testSignal(2, 1000)[1][400]);
  EXPECT_FALSE(LoopCrossfade::readExact(*file, 401, buffer, 600));
  EXPECT_FALSE(LoopCrossfade::readExact(*file, -1, buffer, 10));
  EXPECT_FALSE(LoopCrossfade::readExact(*file, 0, buffer, 601)) << "buffer too small";
}

TEST(ZeroCrossingFinder, PicksTheFirstQuietestFrameOverAllChannels) {
  TempFolder folder;
  Channels data = {std::vector<float>(1000, 0.5f), std::vector<float>(1000, 0.5f)};
  data[0][300] = 0.1f;  // quiet on the left only: rated by the louder right channel
  data[0][400] = data[1][400] = 0.05f;
  data[0][450] = data[1][450] = 0.05f;
  write(folder.file("z.wav"), data, 1000);
  EXPECT_DOUBLE_EQ(*ZeroCrossingFinder::nearestZeroCrossing(folder.file("z.wav"), 0.4, 0.1), 0.4);
  EXPECT_FALSE(ZeroCrossingFinder::nearestZeroCrossing(folder.file("z.wav"), 5, 0.1).has_value());
  EXPECT_FALSE(ZeroCrossingFinder::nearestZeroCrossing(folder.file("nope.wav"), 0.4, 0.1).has_value());
  // A negative time searches from 0 up to, not including, the half-width; no number, no answer.
  EXPECT_DOUBLE_EQ(*ZeroCrossingFinder::nearestZeroCrossing(folder.file("z.wav"), -1, 0.3), 0.0);
  EXPECT_DOUBLE_EQ(*ZeroCrossingFinder::nearestZeroCrossing(folder.file("z.wav"), -1, 0.401), 0.4);
  EXPECT_FALSE(ZeroCrossingFinder::nearestZeroCrossing(folder.file("z.wav"), NAN, 0.1).has_value());
  EXPECT_FALSE(ZeroCrossingFinder::nearestZeroCrossing(folder.file("z.wav"), 0.4, INFINITY).has_value());
}

TEST(LoopMatchFinder, FindsTheRepeatingEndAndRefusesTinyWindows) {
  TempFolder folder;
  const double rate = 44100;
  Channels data(1, std::vector<float>(44100));
  for (size_t i = 0; i < data[0].size(); ++i) data[0][i] = float(0.5 * std::sin(2 * M_PI * 441 * double(i) / rate));
  write(folder.file("sine.wav"), data, rate);
  // From frame 4410 to 22892 the tail window starts 176 whole periods after the head window.
  EXPECT_NEAR(*LoopMatchFinder::seamCorrelation(folder.file("sine.wav"), 0.1, 22892.5 / rate), 1.0, 1e-4);
  EXPECT_LT(*LoopMatchFinder::seamCorrelation(folder.file("sine.wav"), 0.1, 22942.5 / rate), -0.99)
      << "half a period off";
  EXPECT_FALSE(LoopMatchFinder::seamCorrelation(folder.file("sine.wav"), 0.1, 0.11).has_value());
  auto match = LoopMatchFinder::bestLoop(folder.file("sine.wav"), 0.1, 0.5033);
  ASSERT_TRUE(match.has_value());
  const int64_t startFrame = int64_t(match->start * rate), endFrame = int64_t(std::llround(match->end * rate));
  EXPECT_EQ((endFrame - startFrame - 882) % 100, 0) << "the tail repeats the head";
  EXPECT_GT(match->score, 0.8);

  write(folder.file("slow.wav"), Channels(1, std::vector<float>(2000, 0.1f)), 700);
  EXPECT_FALSE(LoopMatchFinder::bestLoop(folder.file("slow.wav"), 0.1, 2).has_value());
  EXPECT_FALSE(LoopMatchFinder::seamCorrelation(folder.file("slow.wav"), 0.1, 2).has_value());
}
