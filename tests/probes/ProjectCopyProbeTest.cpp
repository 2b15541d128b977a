/*
 * Checks the helpers that read a project's audio, measure the silence at its start and bake a clip
 * through its stages. Each test builds its own input, in memory or as small files in a temporary
 * folder. Reading and the silence count are also tried together on one long file, and the bake's
 * result is read back to check its length.
 */
#include "probes/support/ProbeSupport.h"
#include "probes/support/ProjectCopyProbe.h"

#include "fx/FXOfflineRenderer.h"
#include "platform/media/AudioFileWriter.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(ProjectCopyProbe, LeadingZerosCountFramesSilentInEveryChannel) {
  // Silence means exactly zero, with no threshold: 1e-30 in the second channel at frame 1 ends the
  // run there, though the first channel stays silent. Negative zero compares equal to zero and
  // counts.
  struct Case {
    const char* name;
    std::vector<std::vector<float>> channels;
    int64_t zeros;
  } cases[] = {
      {"no channels", {}, 0},
      {"no frames", {{}, {}}, 0},
      {"negative zero is silent", {{0.0f, -0.0f, 0.0f, 0.25f}, {-0.0f, 0.0f, 0.0f, 0.0f}}, 3},
      {"any channel ends the run", {{0.0f, 0.0f, 0.0f}, {0.0f, 1e-30f, 0.0f}}, 1},
      {"sound at the first frame", {{0.5f, 0.0f}}, 0},
      {"all silent gives the length", {{0.0f, -0.0f}, {0.0f, 0.0f}}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(ProjectCopyProbe::leadingZeros({c.channels, 48000}), c.zeros) << c.name;
}

TEST(ProjectCopyProbe, ReadsEveryFrameOfLongFilesAndRefusesEmptyOnes) {
  TempFolder folder;
  // Longer than one read block, so the file arrives in pieces.
  std::vector<float> samples(200003);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(std::sin(double(i) * 0.01));
  samples[0] = 0.0f;
  ASSERT_TRUE(ProbeSupport::writeMonoFile(samples, 44100, folder.file("long.wav")));
  auto audio = ProjectCopyProbe::read(folder.file("long.wav"));
  ASSERT_EQ(audio.channels.size(), 1u);
  EXPECT_EQ(audio.sampleRate, 44100);
  EXPECT_EQ(audio.channels[0], samples);
  EXPECT_EQ(ProjectCopyProbe::leadingZeros(audio), 1);

  AudioWriterSettings settings;
  settings.sampleRate = 44100;
  settings.channelCount = 2;
  // Closing the writer without writing leaves a file that exists but holds no frames. The error
  // names it by its last path component only.
  AudioFileWriter::create(folder.file("empty.wav"), settings)->close();
  try {
    ProjectCopyProbe::read(folder.file("empty.wav"));
    FAIL() << "an empty file was read";
  } catch (const RenderFailure& error) {
    EXPECT_STREQ(error.what(), "empty or unreadable: empty.wav");
  }
}

TEST(ProjectCopyProbe, TheLegacyBakeReportsEachStageAndFallsBackPastAnEffectThatWillNotLoad) {
  TempFolder folder;
  std::vector<float> samples(4410, 0.25f);
  ASSERT_TRUE(ProbeSupport::writeMonoFile(samples, 44100, folder.file("plain.wav")));
  struct Case {
    const char* name;
    std::vector<FXOfflineRenderer::Slot> slots;
  } cases[] = {
      {"no slots", {}},
      {"a slot whose plug-in is missing", {{"61756678.6e6f6e65.6e6f6e65", std::nullopt, false, nullptr}}},
  };
  for (const auto& c : cases) {
    // The callback notes each stage with the file it reports. The fx stage has to name the very
    // file that came out of the fade, and so does the result, so an effect that cannot load leaves
    // the bake where a clip without effects would be.
    std::vector<std::pair<std::string, std::string>> stages;
    auto baked = ProjectCopyProbe::legacyBake(
        folder.file("plain.wav"), 0, c.slots, 0.1,
        [&stages](const std::string& stage, const std::string& file) { stages.emplace_back(stage, file); }, {});
    ASSERT_EQ(stages.size(), 3u) << c.name;
    EXPECT_EQ(stages[0], std::make_pair(std::string("pitch"), folder.file("plain.wav"))) << c.name;
    EXPECT_EQ(stages[1].first, "fade(0)") << c.name;
    EXPECT_EQ(stages[2], std::make_pair(std::string("fx"), stages[1].second)) << c.name;
    EXPECT_EQ(baked, stages[1].second) << c.name;
    // The bake keeps the length: all 4410 frames, a tenth of a second at 44100, are still there.
    EXPECT_EQ(ProjectCopyProbe::read(baked).frames(), 4410) << c.name;
  }
}
