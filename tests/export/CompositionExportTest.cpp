/*
 * Exercises the path of a composition export from loose arguments to a written file. The arguments
 * become a CompositionExportJob, ExportNaming derives its suffix and description, and
 * CompositionRenderPipeline renders it through the job's plan, with or without an
 * ExportRenderCache. The rendering tests write their source into a temporary folder and read the
 * result back, so they check real samples, file names and embedded description fields. The first
 * three tests touch no audio, and their paths need not exist.
 */
#include "export/CompositionRenderPipeline.h"
#include "export/ExportNaming.h"

#include "platform/files/Paths.h"
#include "render/BextWriter.h"
#include "render/ExportVerifier.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Sets only naming and bit depth, so everything else in the job keeps its default and counts as no
// processing. Tests that need pitch, integer output or other naming change the returned job.
CompositionExportJob job(const std::string& source, std::optional<double> start, std::optional<double> end,
                         double cycles, bool sliceOnly) {
  ExportPlan::Sources sources;
  sources.naming = "suffix";
  sources.bitDepth = "float32";
  return CompositionExportJob::make(source, start, end, cycles, sliceOnly, sources);
}

}  // namespace

TEST(CompositionExportJob, RegionAndCyclesFromLooseArguments) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::optional<double> start, end;
    double cycles;
    bool hasRegion;
    int expectedCycles;
  } cases[] = {
      {1, 2, 3, true, 3},      {1, std::nullopt, 3, false, 3},
      {2, 2, 1, false, 1},     {3, 2, 1, false, 1},
      {0, 1, 0, true, 1},      {0, 1, -4, true, 1},
      {0, 1, 2.7, true, 2},    {0, 1, 1e15, true, 1000},
      {nan, 1, nan, false, 1},
  };
  for (const auto& c : cases) {
    auto j = job("/s/a.wav", c.start, c.end, c.cycles, false);
    EXPECT_EQ(j.region.has_value(), c.hasRegion);
    EXPECT_EQ(j.cycles, c.expectedCycles);
  }
}

TEST(CompositionExportJob, SuffixesAndDescriptions) {
  // Three cycles are asked for, but without a region neither the suffix nor the description
  // mentions a repeat.
  auto whole = job("/s/Pad.wav", std::nullopt, std::nullopt, 3, false);
  EXPECT_EQ(ExportNaming::compositionSuffix(whole), "composition");
  EXPECT_EQ(ExportNaming::compositionDescription(whole),
            (std::vector<std::string>{"TAMBRELIX export of Pad.wav", "composition"}));
  auto slice = job("/s/Pad.wav", 0.5, 1.0, 4, true);
  EXPECT_EQ(ExportNaming::compositionSuffix(slice), "0.5s\u20131.0s \u00d74");
  EXPECT_EQ(ExportNaming::compositionDescription(slice),
            (std::vector<std::string>{"TAMBRELIX export of Pad.wav", "clip 0.5s\u20131.0s", "\u00d74"}));
  // The same region with sliceOnly off: the output is the whole composition, so the suffix drops
  // the range but keeps the repeat count.
  auto around = job("/s/Pad.wav", 0.5, 1.0, 2, false);
  EXPECT_EQ(ExportNaming::compositionSuffix(around), "composition \u00d72");
  // Naming is read when the suffix is asked for, so changing it on a finished job still takes
  // effect. No value means that no suffix is wanted, which differs from an empty one.
  around.naming = "original";
  EXPECT_EQ(ExportNaming::compositionSuffix(around), std::nullopt);
}

// Each span gives an output start, a length and a source start, all in frames. Output frame 5 lies
// 5 frames into the first span, so it reads source frame 105, or 1.05 s at a rate of 100, halfway
// up the curve. Frame 15 lies equally far into the second span and gets the same 0.5.
TEST(CompositionRenderPipeline, RemapsACurveThroughTheSpans) {
  CompositionRenderer::Result result;
  result.sampleRate = 100;
  result.totalFrames = 20;  // 0.2 s: the source's 1.0 ... 1.1 s twice
  result.spans = {{0, 10, 100}, {10, 10, 100}};
  auto out = CompositionRenderPipeline::remapCurve({{1.0, 0}, {1.1, 1}}, result);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_NEAR(out[1].v, 0.5, 1e-9);  // 0.05 s is source 1.05 s
  EXPECT_NEAR(out[3].v, 0.5, 1e-9);  // 0.15 s as well, in the second cycle
  EXPECT_DOUBLE_EQ(out.back().t, 0.2);
  EXPECT_TRUE(CompositionRenderPipeline::remapCurve({}, result).empty());
}

// With no processing set, the pipeline may add naming and metadata but must not alter the sound.
// Both renders use the same plan, so a difference in samples can only come from the pipeline's own
// steps.
TEST(CompositionRenderPipeline, ANeutralExportEqualsTheBareComposition) {
  TempFolder folder;
  std::string source = folder.file("Pad.wav");
  AudioFixtures::write(source, AudioFixtures::testSignal(2, 44100));
  auto slice = job(source, 0.25, 0.5, 4, true);
  auto bare = CompositionRenderer::render(source, slice.plan());
  std::string out = CompositionRenderPipeline::render(slice, {});
  // 0.25 lies exactly between two one-decimal values and is shown as 0.2s, here and in the
  // description below.
  EXPECT_EQ(Paths::lastComponent(out), "Pad \u2014 0.2s\u20130.5s \u00d74.wav");
  auto expected = AudioFixtures::readAll(bare.url);
  auto actual = AudioFixtures::readAll(out);
  // The size checks must stop the test on a mismatch, because the loop below indexes both buffers
  // with the same channel and frame numbers.
  ASSERT_EQ(actual.size(), expected.size());
  float worst = 0;
  for (size_t c = 0; c < actual.size(); ++c) {
    ASSERT_EQ(actual[c].size(), expected[c].size());
    for (size_t i = 0; i < actual[c].size(); ++i) worst = std::max(worst, std::fabs(actual[c][i] - expected[c][i]));
  }
  EXPECT_LT(worst, 1e-6f);
  auto fields = BextWriter::existingFieldsOfFile(out);
  ASSERT_TRUE(fields);
  // The parts of compositionDescription are joined with a middle dot to form the single stored
  // description.
  EXPECT_EQ(fields->description, "TAMBRELIX export of Pad.wav \u00b7 clip 0.2s\u20130.5s \u00b7 \u00d74");
}

TEST(CompositionRenderPipeline, CachedRendersAreServedAgain) {
  TempFolder folder;
  std::string source = folder.file("Pad.wav");
  AudioFixtures::write(source, AudioFixtures::testSignal(1, 22050));
  ExportRenderCache cache;
  auto whole = job(source, std::nullopt, std::nullopt, 1, false);
  std::string first = CompositionRenderPipeline::renderCached(whole, {}, {}, cache);
  EXPECT_EQ(Paths::lastComponent(first), "Pad \u2014 composition.wav");
  // The whole path is compared, folder included, so a second render placed in a new folder of its
  // own would not pass.
  EXPECT_EQ(CompositionRenderPipeline::renderCached(whole, {}, {}, cache), first);
}

// Both failures must surface as exceptions and not as a returned path: a NaN sample bound for
// 24-bit output is reported by the verifier, a pitch that is not finite as a RenderFailure.
TEST(CompositionRenderPipeline, InvalidSamplesAndPitchFailTheExport) {
  TempFolder folder;
  std::string source = folder.file("Pad.wav");
  auto signal = AudioFixtures::testSignal(1, 22050);
  signal[0][5000] = std::numeric_limits<float>::quiet_NaN();
  AudioFixtures::write(source, signal);
  auto pcm = job(source, std::nullopt, std::nullopt, 1, false);
  pcm.bitDepth = "int24";
  EXPECT_THROW(CompositionRenderPipeline::render(pcm, {}), ExportVerifier::Failure);

  // Replaces the source holding the NaN sample, so that the pitch alone can make the next renders
  // fail.
  AudioFixtures::write(source, AudioFixtures::testSignal(1, 22050));
  for (double cents : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    auto pitched = job(source, std::nullopt, std::nullopt, 1, false);
    pitched.pitchCents = cents;
    EXPECT_THROW(CompositionRenderPipeline::render(pitched, {}), RenderFailure) << cents;
  }
}
