/*
 * Checks the conversion of a finished render, in place, to a requested sample depth and rate,
 * where rate 0 keeps the file's own. The outcome says whether the file was delivered, what went
 * wrong if not, and whether samples were invalid or clipped. The tests read the same path again to
 * compare format, length and samples, and look for temporary files left beside it. The rate
 * conversion is measured against sox and skipped where that is not installed.
 */
#include "render/ExportFormat.h"

#include "platform/files/FileIO.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Looks for names that begin with ".fmt-"; rfind with position 0 matches at the start of the name
// and nowhere else.
bool hasTemporaryLeft(const std::string& folder) {
  const auto names = FileIO::list(folder);
  for (const auto& name : *names)
    if (name.rfind(".fmt-", 0) == 0) return true;
  return false;
}

// Each channel has its own low tone (440 Hz, 540 Hz and so on), so swapped channels would show.
// The peak cannot exceed 0.4 + 0.2 = 0.6, which keeps clipping out of the comparisons.
AudioFixtures::Channels tones(uint32_t channels, uint32_t frames, double rate) {
  AudioFixtures::Channels out(channels, std::vector<float>(frames));
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t i = 0; i < frames; ++i)
      out[c][i] =
          float(0.4 * std::sin(2 * M_PI * (440.0 + 100 * c) * i / rate) + 0.2 * std::sin(2 * M_PI * 3100.0 * i / rate));
  return out;
}

}  // namespace

TEST(ExportFormat, KeepsFloatAtTheSameRateUntouched) {
  TempFolder folder;
  const std::string path = folder.file("render.wav");
  AudioFixtures::write(path, tones(2, 4800, 48000), 48000);
  const auto before = *FileIO::read(path);
  // Equal bytes alone would not reveal a rewrite with the same content; an unchanged modification
  // time does.
  const double modified = *FileIO::modificationTime(path);
  auto outcome = ExportFormat::apply(path, "float32", 0);
  EXPECT_TRUE(outcome.delivered);
  EXPECT_EQ(outcome.url, path);
  EXPECT_EQ(*FileIO::read(path), before);
  EXPECT_EQ(*FileIO::modificationTime(path), modified);
}

TEST(ExportFormat, WritesInt24AtTheSameRateWithTheSameFrames) {
  TempFolder folder;
  auto layout = ChannelLayout::fromWaveMask(0x60F, 6);
  // Each depth listed here must give 24-bit integer samples and keep the frame count and the
  // six-channel layout.
  for (const char* depth : {"int24", ""}) {
    const std::string path = folder.file(std::string("render") + depth + ".wav");
    auto signal = tones(6, 10001, 48000);
    AudioFixtures::write(path, signal, 48000, AudioFileType::wav, SampleEncoding::float32, layout);
    auto outcome = ExportFormat::apply(path, depth, 0);
    EXPECT_TRUE(outcome.delivered) << outcome.problem;
    auto reader = AudioFileReader::open(path);
    EXPECT_EQ(reader->fileFormat().bitsPerChannel, 24u) << depth;
    EXPECT_FALSE(reader->fileFormat().isFloat) << depth;
    EXPECT_EQ(reader->length(), 10001) << depth;
    EXPECT_EQ(reader->processingFormat().channelLayout, layout) << depth;
    auto back = AudioFixtures::readRest(*reader);
    // One 24-bit step is the largest error allowed, checked on every 101st frame.
    for (uint32_t c = 0; c < 6; ++c)
      for (size_t i = 0; i < 10001; i += 101) EXPECT_NEAR(back[c][i], signal[c][i], 1.0 / 8388608) << depth;
  }
  EXPECT_FALSE(hasTemporaryLeft(folder.path()));
}

TEST(ExportFormat, ReportsInvalidAndClippedSamplesOfAConversion) {
  TempFolder folder;
  // Three samples of each file hold the test value, hence a count of 3 when 1.5 is stored as
  // int24. Float can hold 1.5, so nothing is clipped there. NaN and infinity clear the finite flag
  // and are not counted as clipped. The file is delivered in each case: these findings are
  // reported, not refused.
  const struct {
    const char* name;
    float value;
    const char* depth;
    int64_t rate;
    bool finite;
    int64_t clipped;
  } cases[] = {
      {"over full scale to int24", 1.5f, "int24", 0, true, 3},
      {"full scale itself is no clip", 1.0f, "int24", 0, true, 0},
      {"over full scale stays in float", 1.5f, "float32", 48000, true, 0},
      {"NaN to int24", NAN, "int24", 0, false, 0},
      {"infinity resampled", INFINITY, "float32", 48000, false, 0},
  };
  for (const auto& c : cases) {
    const std::string path = folder.file(std::string(c.name) + ".wav");
    auto signal = AudioFixtures::constant(1, 4410, 0.25f);
    for (int i : {1000, 2000, 3000}) signal[0][size_t(i)] = c.value;
    AudioFixtures::write(path, signal, 44100);
    auto outcome = ExportFormat::apply(path, c.depth, c.rate);
    EXPECT_TRUE(outcome.delivered) << c.name;
    EXPECT_EQ(outcome.finite, c.finite) << c.name;
    EXPECT_EQ(outcome.clipped, c.clipped) << c.name;
  }
}

// The rate conversion is checked against sox's own resampler reading the same file.
TEST(ExportFormat, ResamplesTo441kLikeAnIndependentResampler) {
  if (!AudioFixtures::run("sox --version")) GTEST_SKIP() << "sox is not installed";
  TempFolder folder;
  const std::string path = folder.file("render.wav");
  AudioFixtures::write(path, tones(2, 48000, 48000), 48000);
  // The -v option selects sox's very high quality conversion, and float output keeps rounding to
  // integers out of the reference.
  ASSERT_TRUE(
      AudioFixtures::run("sox '" + path + "' -b 32 -e floating-point '" + folder.file("sox.wav") + "' rate -v 44100"));
  struct Case {
    const char* depth;
    // Small against a signal peak of up to 0.6. The 24-bit step of about 1.2e-7 is far below it,
    // so both depths can share one limit.
    double tolerance;  // largest sample difference allowed against sox
  } cases[] = {{"float32", 2e-3}, {"int24", 2e-3}};
  for (const auto& c : cases) {
    const std::string copy = folder.file(std::string("copy-") + c.depth + ".wav");
    // A false result means the copy succeeded. Each depth needs its own copy because the
    // conversion replaces the file it is given.
    ASSERT_FALSE(FileIO::copyFile(path, copy));
    auto outcome = ExportFormat::apply(copy, c.depth, 44100);
    ASSERT_TRUE(outcome.delivered) << outcome.problem;
    auto reader = AudioFileReader::open(copy);
    EXPECT_EQ(reader->processingFormat().sampleRate, 44100) << c.depth;
    // One second must stay one second; two frames are allowed for rounding at the ends.
    EXPECT_NEAR(double(reader->length()), 44100.0, 2.0) << c.depth;
    auto ours = AudioFixtures::readRest(*reader);
    auto theirs = AudioFixtures::readAll(folder.file("sox.wav"));
    // Keeps the largest difference over both channels. The loop adds 500 to the index instead of
    // subtracting it from the unsigned length, which would wrap for a short file.
    double worst = 0;
    // Edges are left out: the two resamplers treat the silence outside the file differently.
    for (uint32_t ch = 0; ch < 2; ++ch)
      for (size_t i = 500; i + 500 < std::min(ours[ch].size(), theirs[ch].size()); ++i)
        worst = std::max(worst, double(std::fabs(ours[ch][i] - theirs[ch][i])));
    EXPECT_LT(worst, c.tolerance) << c.depth;
  }
  EXPECT_FALSE(hasTemporaryLeft(folder.path()));
}

TEST(ExportFormat, AFileThatCannotBeOpenedIsLeftAloneAndReported) {
  TempFolder folder;
  // Four bytes after the 12-byte header are too few for a chunk header, so there is no format to
  // read.
  const std::string path = folder.write("broken.wav", "RIFF....WAVEjunk");
  auto outcome = ExportFormat::apply(path, "int24", 44100);
  EXPECT_FALSE(outcome.delivered);
  // The failure arrives as text in the outcome, not as an exception, and the render stays as it
  // was.
  EXPECT_FALSE(outcome.problem.empty());
  EXPECT_EQ(*FileIO::read(path), "RIFF....WAVEjunk");
  EXPECT_FALSE(hasTemporaryLeft(folder.path()));
}
