/*
 * Checks the tools of the null test: the signals they generate, the measures they take of audio
 * files and the effect states they build. The tests write small files with known samples, run a
 * tool on them and compare its result, its printed note or its error. Two helpers do the file
 * work, one writing channels to a float file and the other reading a whole file back into memory,
 * so that samples can be compared without loss.
 */
#include "probes/FXNullTest.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fx/FXStateCoding.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioFileWriter.h"
#include "support/TempFolder.h"

namespace {

struct Audio {
  double rate = 0;
  std::vector<std::vector<float>> channels;
};

// Loads the whole file with a single read. The buffer has room for at least one frame even when
// the file is empty, and the channels are cut to the frames actually read, so an empty file gives
// channels with no samples.
Audio readAll(const std::string& path) {
  auto file = AudioFileReader::open(path);
  PcmBuffer buffer(file->processingFormat(), uint32_t(std::max<int64_t>(file->length(), 1)));
  uint32_t n = file->read(buffer);
  Audio audio{file->processingFormat().sampleRate, {}};
  for (uint32_t c = 0; c < buffer.channelCount(); ++c)
    audio.channels.emplace_back(buffer.channel(c), buffer.channel(c) + n);
  return audio;
}

// Takes the frame count from the first channel, so there must be at least one channel and the
// others must be no shorter. Float samples keep the values exact, and the writer is closed before
// the path is returned, so a reader finds a finished file.
std::string writeChannels(const std::string& path, const std::vector<std::vector<float>>& channels) {
  auto writer = AudioFileWriter::create(
      path, {AudioFileType::wav, 44100, uint32_t(channels.size()), SampleEncoding::float32, std::nullopt});
  std::vector<const float*> pointers;
  for (const auto& channel : channels) pointers.push_back(channel.data());
  writer->write(pointers.data(), uint32_t(channels.front().size()));
  writer->close();
  return path;
}

}  // namespace

// The tone is the reference of every null check: it must be the same noise at every run.
TEST(FXNullTest, TestToneIsTheSameSeededStereoNoiseEveryRun) {
  const std::string path = FXNullTest::makeTestTone();
  Audio first = readAll(path);
  ASSERT_EQ(first.rate, 44100);
  ASSERT_EQ(first.channels.size(), 2u);
  ASSERT_EQ(first.channels[0].size(), 44100u);
  // The generator interleaves the channels: left takes states 1, 3, ..., right 2, 4, ...
  EXPECT_EQ(first.channels[0][0], -0.06425216794013977f);
  EXPECT_EQ(first.channels[1][0], -0.16960570216178894f);
  EXPECT_EQ(first.channels[0][1], 0.4248929023742676f);
  EXPECT_EQ(first.channels[1][1], 0.40950295329093933f);
  for (const auto& channel : first.channels)
    for (float x : channel) ASSERT_LE(std::fabs(x), 0.5f);

  // The second run writes to the same path, so it is compared with the copy already held in
  // memory.
  FXNullTest::makeTestTone();
  EXPECT_EQ(readAll(path).channels, first.channels);
}

TEST(FXNullTest, SineWaveHasTheTruncatedFrameCountAndStartsAtPhaseZeroInEveryChannel) {
  TempFolder folder;
  // The frame count is the product of rate and seconds with the fraction cut off: 48000 times
  // 0.0001 is 4.8 and gives 4 frames, 10 times 0.29 is 2.9 and gives 2. Zero seconds still make a
  // file that can be read.
  struct Case {
    double rate, seconds;
    uint32_t channels;
    size_t frames;
  } cases[] = {{44100, 2.0, 1, 88200}, {48000, 0.0001, 2, 4}, {10, 0.29, 3, 2}, {48000, 0, 1, 0}};
  for (const auto& c : cases) {
    const std::string path =
        FXNullTest::writeSineWave(folder.file("sine.wav"), c.rate, 220, c.seconds, 0.5f, c.channels);
    Audio audio = readAll(path);
    ASSERT_EQ(audio.channels.size(), c.channels) << c.rate;
    EXPECT_EQ(audio.channels[0].size(), c.frames) << c.rate << " " << c.seconds;
    for (const auto& channel : audio.channels) EXPECT_EQ(channel, audio.channels[0]);
  }
  Audio sine = readAll(FXNullTest::writeSineWave(folder.file("sine.wav"), 48000, 220, 1.0, 0.25f, 1));
  EXPECT_EQ(sine.channels[0][0], 0.0f);
  EXPECT_FLOAT_EQ(sine.channels[0][1], 0.25f * float(std::sin(2 * M_PI * 220 / 48000)));
  // The index is an integer division, 48000 / 880 = 54, about a quarter of a period of 220 Hz. The
  // sine is near its peak there, so a wrong frequency or amplitude would show.
  EXPECT_FLOAT_EQ(sine.channels[0][48000 / 880], 0.25f * float(std::sin(2 * M_PI * 220 * 54 / 48000)));
}

TEST(FXNullTest, LargestDifferenceComparesTheCommonFramesAndChannels) {
  TempFolder folder;
  // Only the first three frames of the first channel are common to both files. The largest gap
  // there is 0.2 against 0.25, so the result is 0.05; the 0.9 of the second channel and the 1.0 of
  // the longer file must not count.
  const std::string stereo = writeChannels(folder.file("a.wav"), {{0.1f, 0.2f, 0.3f}, {0.9f, 0.9f, 0.9f}});
  const std::string mono = writeChannels(folder.file("b.wav"), {{0.1f, 0.25f, 0.3f, 1.0f, 1.0f}});

  testing::internal::CaptureStdout();
  EXPECT_FLOAT_EQ(FXNullTest::maxAbsoluteDifference(stereo, mono), 0.05f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "note: length differs - dry=3 mixed=5, comparing 3\n");

  testing::internal::CaptureStdout();
  EXPECT_EQ(FXNullTest::maxAbsoluteDifference(stereo, stereo), 0.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // A NaN in the mix must not pass for a perfect null.
  const std::string broken = writeChannels(folder.file("c.wav"), {{0.1f, NAN, 0.3f}, {0.9f, 0.9f, 0.9f}});
  EXPECT_TRUE(std::isnan(FXNullTest::maxAbsoluteDifference(stereo, broken)));

  // A channel without frames leaves nothing to compare, and that has to be an error, since a
  // difference of zero would read as a perfect null.
  const std::string empty = writeChannels(folder.file("e.wav"), {std::vector<float>{}});
  try {
    FXNullTest::maxAbsoluteDifference(stereo, empty);
    ADD_FAILURE() << "no error";
  } catch (const RenderFailure& error) {
    EXPECT_EQ(error.message(), "Empty file in comparison");
  }
}

TEST(FXNullTest, TailRampSplitsTheLastFramesIntoHalves) {
  TempFolder folder;
  // Five frames from the end: halves of 2 and 3 frames, the middle one in the second half.
  const std::string path =
      writeChannels(folder.file("t.wav"), {{0.9f, 0.5f, 0.4f, 0.3f, 0.2f, -0.1f}, {0, 0, -0.45f, 0.35f, 0, 0}});
  // The last five frames split into 0.5, 0.4 and 0.3, 0.2, -0.1 on the first channel, and into 0,
  // -0.45 and 0.35, 0, 0 on the second. Peaks are absolute and taken over both channels, which
  // gives 0.5 and 0.35, and the last frame gives 0.1. With the middle frame in the first half, the
  // second peak would be 0.2.
  FXNullTest::TailRamp ramp = FXNullTest::tailRamp(path, 5);
  EXPECT_FLOAT_EQ(ramp.firstHalfPeak, 0.5f);
  EXPECT_FLOAT_EQ(ramp.secondHalfPeak, 0.35f);
  EXPECT_FLOAT_EQ(ramp.last, 0.1f);

  // A request longer than the file is cut to its six frames, so the halves are three frames each
  // and 0.9 enters the first.
  ramp = FXNullTest::tailRamp(path, 100);  // the whole file
  EXPECT_FLOAT_EQ(ramp.firstHalfPeak, 0.9f);
  EXPECT_FLOAT_EQ(ramp.secondHalfPeak, 0.35f);

  const std::string single = writeChannels(folder.file("one.wav"), {{0.5f}});
  // Both pairs leave a single frame, one because the file has no more and the other because no
  // more was asked for. One frame cannot fill two halves, so both are refused.
  for (const auto& [file, frames] : {std::pair{single, int64_t(8)}, std::pair{path, int64_t(1)}}) {
    try {
      FXNullTest::tailRamp(file, frames);
      ADD_FAILURE() << file << " " << frames;
    } catch (const RenderFailure& error) {
      EXPECT_EQ(error.message(), "Could not read tail ramp");
    }
  }
}

TEST(FXNullTest, DelayStatesCarryTheirParametersAndARefusedParameterGivesNone) {
  const auto delay = FXNullTest::appleDelayIdentifier();
  ASSERT_EQ(delay, "61756678.64656c79.6170706c");
  const auto passthrough = FXNullTest::makePassthroughState(*delay);
  const auto tail = FXNullTest::makeDelayTailState(*delay);
  ASSERT_TRUE(passthrough && tail);
  // The two states come from the same effect, so a difference between them shows that the
  // parameters reached the saved state.
  EXPECT_NE(*passthrough, *tail);
  EXPECT_TRUE(FXStateCoding::decode(passthrough).has_value());

  // The matrix reverb has a mix but no parameter 1: the warning names it and there is no state.
  const auto reverb = FXNullTest::appleReverbIdentifier();
  ASSERT_EQ(reverb, "61756678.6d726576.6170706c");
  testing::internal::CaptureStdout();
  EXPECT_EQ(FXNullTest::makeDelayTailState(*reverb), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "warning: AudioUnitSetParameter(1) returned -10878\n");

  // A subtype that no effect has gives no identifier, so a caller must check before building a
  // state.
  EXPECT_EQ(FXNullTest::appleEffectIdentifier(fourCharCode("none")), std::nullopt);
}
