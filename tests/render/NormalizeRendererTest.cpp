#include "render/NormalizeRenderer.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

constexpr float kTarget = 0.8912509f;

AudioFixtures::Channels peakedAt(float peak) {
  auto out = AudioFixtures::constant(2, 4800, peak / 4);
  out[1][1234] = -peak;
  return out;
}

}  // namespace

TEST(NormalizeRenderer, NormalizesOnlyWhatNeedsIt) {
  TempFolder folder;
  struct Case {
    const char* name;
    float peak;
    bool changed;
  } cases[] = {{"at the target", kTarget, false},
               {"within 1e-4 of gain 1", kTarget * 1.00005f, false},
               {"silent", 0, false},
               {"at the silence floor", 0.00001f, false},
               {"quiet", 0.1f, true},
               {"too loud", 1.5f, true}};
  for (const auto& c : cases) {
    const std::string path = folder.file(std::string(c.name) + ".wav");
    AudioFixtures::write(path, peakedAt(c.peak), 48000);
    const std::string out = NormalizeRenderer::normalizePeak(path, kTarget);
    EXPECT_EQ(out != path, c.changed) << c.name;
    if (c.changed) {
      EXPECT_NEAR(*NormalizeRenderer::samplePeak(out, false), kTarget, 1e-6) << c.name;
    }
  }
  EXPECT_EQ(NormalizeRenderer::normalizePeak(folder.file("missing.wav"), kTarget), folder.file("missing.wav"));
}

TEST(NormalizeRenderer, RenderedFilesAreNamedWav) {
  TempFolder folder;
  // WAV data under an .mp3 name, as earlier stages can hand over.
  const std::string source = folder.file("loop.mp3");
  AudioFixtures::write(source, peakedAt(0.2f), 48000);
  const std::string out = NormalizeRenderer::normalizePeak(source, kTarget);
  EXPECT_EQ(Paths::lastComponent(out), "loop.wav");
  EXPECT_EQ(Paths::lastComponent(Paths::parent(Paths::parent(out))), "TAMBRELIX-Normalized");
  EXPECT_EQ(Paths::lastComponent(Paths::parent(out)).size(), 36u);
  auto reader = AudioFileReader::open(out);
  EXPECT_TRUE(reader->fileFormat().isFloat);
  EXPECT_EQ(reader->length(), 4800);
}

TEST(NormalizeRenderer, CapOnlyTurnsDown) {
  TempFolder folder;
  const std::string at = folder.file("at.wav"), above = folder.file("above.wav");
  AudioFixtures::write(at, peakedAt(kTarget), 48000);
  AudioFixtures::write(above, peakedAt(1.2f), 48000);
  EXPECT_EQ(NormalizeRenderer::capPeak(at, kTarget), at);
  const std::string capped = NormalizeRenderer::capPeak(above, kTarget);
  const std::string name = Paths::lastComponent(capped);
  EXPECT_EQ(name.rfind("above_cap_", 0), 0u);
  EXPECT_EQ(name.size(), std::string("above_cap_ABCDEF.wav").size());
  EXPECT_NEAR(*NormalizeRenderer::samplePeak(capped, false), kTarget, 1e-6);
}

TEST(NormalizeRenderer, CachedPeaksFollowTheFile) {
  TempFolder folder;
  const std::string path = folder.file("a.wav");
  AudioFixtures::write(path, peakedAt(0.5f), 48000);
  EXPECT_FLOAT_EQ(*NormalizeRenderer::samplePeak(path, true), 0.5f);
  // Rewritten with another peak (and another time stamp): the cache must not answer the old one.
  AudioFixtures::write(path, peakedAt(0.25f), 48000);
  ASSERT_FALSE(FileIO::setModificationTime(path, 1e9));
  EXPECT_FLOAT_EQ(*NormalizeRenderer::samplePeak(path, true), 0.25f);
  EXPECT_FALSE(NormalizeRenderer::samplePeak(folder.file("missing.wav"), true));
}

TEST(NormalizeRenderer, ForgetsPeaksUnderAFolderOnly) {
  TempFolder folder;
  const std::string project = folder.file("Project"), other = folder.file("Project 2");
  ASSERT_FALSE(FileIO::createDirectories(project));
  ASSERT_FALSE(FileIO::createDirectories(other));
  const std::string inside = project + "/a.wav", beside = other + "/a.wav";
  AudioFixtures::write(inside, peakedAt(0.5f), 48000);
  AudioFixtures::write(beside, peakedAt(0.5f), 48000);
  NormalizeRenderer::samplePeak(inside, true);
  NormalizeRenderer::samplePeak(beside, true);
  // Replace both files keeping size and time stamp, so only a forgotten entry is read again.
  for (const auto& p : {inside, beside}) {
    const double when = *FileIO::modificationTime(p);
    AudioFixtures::write(p, peakedAt(0.3f), 48000);
    ASSERT_FALSE(FileIO::setModificationTime(p, when));
  }
  NormalizeRenderer::forgetPeaks(project);
  EXPECT_FLOAT_EQ(*NormalizeRenderer::samplePeak(inside, true), 0.3f);
  EXPECT_FLOAT_EQ(*NormalizeRenderer::samplePeak(beside, true), 0.5f);
}
