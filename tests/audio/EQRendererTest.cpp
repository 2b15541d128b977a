/*
 * Renders audio files through the equalizer and checks the results against the same settings
 * applied directly to an EQ unit. Settings without effect must hand back the source path, others
 * must write a new file that keeps the source's length, rate and channel count, and a source that
 * breaks off while decoding must raise an error.
 */
#include "audio/EQRenderer.h"
#include "platform/dsp/EQUnit.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

EQSettings boosted() {
  EQSettings eq = EQSettings::flat();
  eq.bands[2].gain = 6;  // 400 Hz peak
  return eq;
}

}  // namespace

TEST(EQRenderer, FlatSettingsReturnTheSourceAndWriteNothing) {
  TempFolder folder;
  std::string source = folder.file("a.wav");
  AudioFixtures::write(source, AudioFixtures::testSignal(2, 1000));
  // Gain on a disabled band has no effect, so these settings count as flat although they differ
  // from the flat ones.
  EQSettings onlyDisabled = EQSettings::flat();
  onlyDisabled.bands[2].gain = 5;
  onlyDisabled.bands[2].enabled = false;
  for (const EQSettings& eq : {EQSettings::flat(), onlyDisabled}) {
    EXPECT_EQ(EQRenderer::render(source, eq), source);
  }
  auto base = Folders::temporaryBase();
  ASSERT_TRUE(base);
  // Renders are written to this folder, so its absence shows that the flat settings left nothing
  // behind.
  EXPECT_FALSE(FileIO::exists(*base + "/TAMBRELIX-Exports"));
}

TEST(EQRenderer, RendersTheWholeSourceThroughTheEq) {
  struct Case {
    const char* name;
    uint32_t channels;
    uint32_t frames;
  };
  const Case cases[] = {{"mono", 1, 10000}, {"stereo", 2, 10000}, {"six channels", 6, 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::string source = folder.file("tone.wav");
    auto data = AudioFixtures::testSignal(c.channels, c.frames);
    std::optional<ChannelLayout> layout;
    if (c.channels == 6) layout = ChannelLayout{ChannelLayoutTag::mpeg5_1A, 0, {}};
    AudioFixtures::write(source, data, 44100, AudioFileType::wav, SampleEncoding::float32, layout);
    std::string out = EQRenderer::render(source, boosted());
    EXPECT_NE(out, source);
    EXPECT_NE(out.find("/TAMBRELIX-Exports/tone_eq_"), std::string::npos) << out;
    auto reader = AudioFileReader::open(out);
    EXPECT_EQ(reader->length(), int64_t(c.frames));
    EXPECT_EQ(reader->processingFormat().channelCount, c.channels);
    EXPECT_EQ(reader->processingFormat().sampleRate, 44100);
    // The same EQ applied directly gives the same samples.
    auto rendered = AudioFixtures::readRest(*reader);
    EQUnit unit(6);
    boosted().apply(unit);
    // The unit is filled and prepared by hand here, including the bypass being lifted, so that it
    // matches what a render should do.
    unit.setBypass(false);
    unit.prepare(44100, c.channels);
    std::vector<float*> pointers;
    for (auto& ch : data) pointers.push_back(ch.data());
    // Filter state carries over from block to block, so all blocks go through the one unit in
    // order. A 10000-frame source splits into 4096, 4096 and 1808.
    for (uint32_t at = 0; at < c.frames; at += 4096) {
      uint32_t n = std::min<uint32_t>(4096, c.frames - at);
      std::vector<float*> block;
      for (auto* p : pointers) block.push_back(p + at);
      // This overwrites data, which from here on holds the expected output and no longer the
      // source signal.
      unit.processInPlace(block.data(), c.channels, n);
    }
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
      double worst = 0;
      // The largest difference over the whole channel is compared, so a single wrong sample at a
      // block edge or the end is enough to fail.
      for (uint32_t i = 0; i < c.frames; ++i) worst = std::max(worst, double(std::fabs(rendered[ch][i] - data[ch][i])));
      EXPECT_LT(worst, 1e-6) << "channel " << ch;
    }
  }
}

TEST(EQRenderer, EachRenderWritesANewFile) {
  TempFolder folder;
  std::string source = folder.file("a.wav");
  AudioFixtures::write(source, AudioFixtures::testSignal(2, 2000));
  std::string first = EQRenderer::render(source, boosted());
  std::string second = EQRenderer::render(source, boosted());
  // Same source and same settings still give separate paths, so a file in use is not replaced by a
  // later render.
  EXPECT_NE(first, second);
  EXPECT_TRUE(FileIO::exists(first));
  EXPECT_TRUE(FileIO::exists(second));
}

TEST(EQRenderer, ASourceThatStopsDecodingFailsTheRender) {
  // The player would play silence past the damage and pass it for the rest of the file.
  TempFolder folder;
  const std::string cut = folder.file("cut.flac");
  // Making the damaged file needs an external tool; without it the case is skipped, not failed.
  if (!AudioFixtures::writeCutFlac(cut, AudioFixtures::testSignal(1, 88200))) GTEST_SKIP() << "sox is not installed";
  // The error must reach the caller instead of a path to a file that is incomplete.
  EXPECT_THROW(EQRenderer::render(cut, boosted()), AudioFileError);
}
