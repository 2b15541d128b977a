/*
 * Checks cutting, repeating and extending audio files by tracking frame numbers instead of judging
 * sound. A ramp fixture stores the frame index as the sample value, so indicesOf shows which
 * source frames landed where, and expectedRun spells out the wanted order. The second test covers
 * segments given in seconds: whether a channel layout survives, and how times outside the file are
 * clamped and labelled.
 */
#include "render/AudioSegmentExporter.h"

#include "platform/files/FileIO.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

// Frame i of channel c holds i + 1000 c (exact in float and in 24-bit PCM at this scale).
AudioFixtures::Channels indexed(uint32_t channels, uint32_t frames) {
  AudioFixtures::Channels out(channels, std::vector<float>(frames));
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t i = 0; i < frames; ++i) out[c][i] = float(i + 1000 * c) / 8388608.0f;
  return out;
}

std::vector<uint32_t> indicesOf(const std::vector<float>& channel) {
  std::vector<uint32_t> out;
  // Undoes the division by 2^23 in the fixture, so the sample 70 / 8388608 reads back as 70.
  for (float v : channel) out.push_back(uint32_t(std::lround(v * 8388608.0f)));
  return out;
}

// Pairs are half-open: {70, 100} yields the 30 indices 70 to 99. Runs are joined in the order
// given and may repeat.
std::vector<uint32_t> expectedRun(std::initializer_list<std::pair<uint32_t, uint32_t>> runs) {
  std::vector<uint32_t> out;
  for (auto [from, to] : runs)
    for (uint32_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

}  // namespace

TEST(AudioSegmentExporter, TileCropAndPeriodicExtensionWorkBesideTheirInput) {
  TempFolder folder;
  const std::string cycle = folder.file("cycle.wav");
  AudioFixtures::write(cycle, indexed(1, 100), 48000, AudioFileType::wav, SampleEncoding::int24);

  // A single cycle needs no new file, so the input path itself comes back.
  EXPECT_EQ(AudioSegmentExporter::tile(cycle, 1), cycle);
  const std::string tiled = AudioSegmentExporter::tile(cycle, 3);
  EXPECT_EQ(tiled, folder.file("cycle.x3.wav"));
  EXPECT_EQ(indicesOf(AudioFixtures::readAll(tiled)[0]), expectedRun({{0, 100}, {0, 100}, {0, 100}}));
  EXPECT_EQ(AudioFileReader::open(tiled)->fileFormat().bitsPerChannel, 24u);  // the input's own encoding

  // The lead comes from the end of the cycle and the tail from its start, as if the loop ran on
  // both sides. In the first row, lead 30 begins at frame 70, and tail 250 is two whole cycles
  // plus 50 frames, giving 30 + 200 + 250 = 480 frames.
  struct Case {
    const char* name;
    int64_t lead, count, tail;
    std::vector<uint32_t> frames;
  } extensions[] = {
      {"lead 30, two cycles, tail 250", 30, 2, 250,
       expectedRun({{70, 100}, {0, 100}, {0, 100}, {0, 100}, {0, 100}, {0, 50}})},
      {"lead longer than the cycle wraps", 130, 1, 0, expectedRun({{70, 100}, {0, 100}, {0, 100}})},
      {"no context", 0, 1, 0, expectedRun({{0, 100}})},
  };
  for (const auto& c : extensions) {
    std::string out = AudioSegmentExporter::periodicExtension(cycle, c.lead, c.count, c.tail);
    EXPECT_EQ(out.rfind(folder.file("cycle.ctx"), 0), 0u) << c.name;
    EXPECT_EQ(indicesOf(AudioFixtures::readAll(out)[0]), c.frames) << c.name;
  }

  // 60 + 40 ends exactly at frame 100, the last crop that fits; the first refusal below starts one
  // frame later.
  EXPECT_EQ(indicesOf(AudioFixtures::readAll(AudioSegmentExporter::cropFrames(cycle, 60, 40))[0]),
            expectedRun({{60, 100}}));
  struct Refusal {
    const char* name;
    std::function<void()> call;
    const char* message;
  } refusals[] = {
      {"crop one frame past the end", [&] { AudioSegmentExporter::cropFrames(cycle, 61, 40); }, "Crop out of range"},
      {"crop with no frames", [&] { AudioSegmentExporter::cropFrames(cycle, 0, 0); }, "Crop out of range"},
      {"crop before the start", [&] { AudioSegmentExporter::cropFrames(cycle, -1, 5); }, "Crop out of range"},
      {"no cycles", [&] { AudioSegmentExporter::periodicExtension(cycle, 0, 0, 0); }, "Loop context out of range"},
      {"negative tail", [&] { AudioSegmentExporter::periodicExtension(cycle, 0, 1, -1); }, "Loop context out of range"},
      {"segment of a time that is not a number", [&] { AudioSegmentExporter::exportSegment(cycle, NAN, 1); },
       "Selection times are not finite"},
  };
  for (const auto& r : refusals) {
    try {
      r.call();
      // Reached when the call returns without throwing. An exception of another type is not caught
      // here and fails the test by itself.
      ADD_FAILURE() << r.name;
    } catch (const RenderFailure& e) {
      EXPECT_EQ(e.message(), r.message) << r.name;
    }
  }
}

TEST(AudioSegmentExporter, SegmentKeepsANamedLayoutAboveTwoChannels) {
  TempFolder folder;
  // The mask has six bits set, one for each channel of the file.
  auto layout = ChannelLayout::fromWaveMask(0x60F, 6);
  ASSERT_TRUE(layout);
  AudioFixtures::write(folder.file("six.wav"), indexed(6, 4800), 48000, AudioFileType::wav, SampleEncoding::float32,
                       layout);
  AudioFixtures::write(folder.file("two.wav"), indexed(2, 4800), 48000);
  auto six = AudioFileReader::open(AudioSegmentExporter::exportSegment(folder.file("six.wav"), 0, 0.05));
  EXPECT_EQ(six->processingFormat().channelLayout, layout);
  auto two = AudioFileReader::open(AudioSegmentExporter::exportSegment(folder.file("two.wav"), 0, 0.05));
  EXPECT_FALSE(two->processingFormat().channelLayout);
  // Start -0.4 s and end 1.6 s of a short file: everything, labelled 00-00 and 00-02.
  std::string whole = AudioSegmentExporter::exportSegment(folder.file("two.wav"), -0.4, 1.6);
  EXPECT_NE(whole.find("/two_00-00-00-02_"), std::string::npos) << whole;
  // The name follows the requested times, while the audio is clamped to the 4800 frames (0.1 s)
  // that exist.
  EXPECT_EQ(AudioFileReader::open(whole)->length(), 4800);
}
