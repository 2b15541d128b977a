/*
 * Mixes clips to a file with MixRenderer::premix and compares the samples, length or error with
 * values worked out from the same source data. Files writes two known sources and keeps their
 * samples in memory for this. The tests cover placing, gain, pan, mute, solo, other sample rates,
 * fades and cancelling, and last the effect step, applyMixFX, when it has nothing it can apply.
 */
#include "compose/MixRenderer.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "state/ExportProgress.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>

using namespace AudioFixtures;

namespace {

MixTrack rendererClip(const std::string& path, double trimStart, double trimEnd, double offset = 0) {
  MixTrack t;
  t.id = Paths::lastComponent(path);
  t.path = path;
  t.trimStart = trimStart;
  t.trimEnd = trimEnd;
  t.offsetSeconds = offset;
  return t;
}

// temp must stay the first member, because the paths after it are made from it, and the folder is
// then destroyed last.
struct Files {
  TempFolder temp;
  std::string ramp = temp.file("ramp.wav");      // mono 1 s: (i % 100) / 100
  std::string stereo = temp.file("stereo.wav");  // 2 s: left i / 1e5, right -i / 2e5
  Channels rampData = Channels(1, std::vector<float>(44100));
  Channels stereoData = Channels(2, std::vector<float>(88200));
  Files() {
    for (uint32_t i = 0; i < 44100; ++i) rampData[0][i] = float(i % 100) / 100.0f;
    for (uint32_t i = 0; i < 88200; ++i) {
      stereoData[0][i] = float(i) / 1e5f;
      stereoData[1][i] = -float(i) / 2e5f;
    }
    write(ramp, rampData);
    write(stereo, stereoData);
  }
};

}  // namespace

TEST(MixRenderer, PlacesSamplesWithGainAndPanAsComputedByHand) {
  Files f;
  MixTrack a = rendererClip(f.ramp, 0.25, 0.75, 0.5);  // frames 11025 ... 33075 at output 22050
  a.gain = 0.5;
  a.pan = -0.5;                                   // left 1, right 0.5
  MixTrack b = rendererClip(f.stereo, 0, 1, -3);  // starts at 0
  b.gain = 2;
  b.pan = 0.25;                                   // left 0.75, right 1
  MixTrack muted = rendererClip(f.ramp, 0, 1.5);  // the longest: sets the length, plays nothing
  muted.muted = true;
  auto result = MixRenderer::premix({a, b, muted});
  EXPECT_EQ(result.duration, 1.5);
  EXPECT_EQ(Paths::parent(result.url), Folders::temporaryFolder("TAMBRELIX-MixRenders").value());
  EXPECT_EQ(Paths::lastComponent(result.url).rfind("premix_", 0), 0u);
  auto reader = AudioFileReader::open(result.url);
  EXPECT_EQ(reader->fileFormat().sampleRate, 44100);
  // Float samples let the sum go above 1 unclipped. At frame 44024 the left side is 0.5 x 0.99 +
  // 1.5 x 0.44024, about 1.155, and the comparison below expects just that.
  EXPECT_TRUE(reader->fileFormat().isFloat);
  Channels out = readRest(*reader);
  ASSERT_EQ(out.size(), 2u);
  // 66150 frames are 1.5 s at 44100. The muted clip's file lasts only 1 s, so the length comes
  // from the trim range and not from the audio found.
  ASSERT_EQ(out[0].size(), 66150u);
  double worst = 0;
  for (size_t k = 0; k < out[0].size(); ++k) {
    double left = 0, right = 0;
    if (k >= 22050 && k < 44100) {
      // Output frame 22050 is the clip's start at 0.5 s and reads source frame 11025, its trim
      // start. The mono sample goes to both sides, and pan lowers only the side it turns away
      // from.
      const double x = f.rampData[0][11025 + k - 22050];
      left += 0.5 * 1.0 * x;
      right += 0.5 * 0.5 * x;
    }
    if (k < 44100) {
      left += 2 * 0.75 * f.stereoData[0][k];
      right += 2 * 1.0 * f.stereoData[1][k];
    }
    worst = std::max({worst, std::fabs(out[0][k] - left), std::fabs(out[1][k] - right)});
  }
  EXPECT_LT(worst, 1e-6);
}

TEST(MixRenderer, LengthsAndErrors) {
  Files f;
  MixTrack soloed = rendererClip(f.ramp, 0, 0.5);
  soloed.soloed = true;
  // 0.00001 s is 0.441 of a frame at 44100, which rounds to none.
  MixTrack tooShort = rendererClip(f.ramp, 0, 0.00001);
  MixTrack pastEnd = rendererClip(f.ramp, 5, 6);
  struct Case {
    const char* name;
    std::vector<MixTrack> tracks;
    std::string error;
    double duration;
    size_t frames;
    float peakAfterHalf;  // largest magnitude after 0.5 s
  };
  // A clip placed at 1 s and lasting 2 s gives 3 s, or 132300 frames, and its loudest sample is
  // the last on the left, 88199 / 1e5. A missing file beside a readable one still counts for the
  // length, so the mix lasts 2 s with silence after 0.5 s. A range whose end comes before its
  // start counts as empty.
  const Case cases[] = {
      {"no tracks", {}, "No tracks", 0, 0, 0},
      {"empty ranges", {rendererClip(f.ramp, 1, 1), rendererClip(f.ramp, 0.5, 0.2, -2)}, "Empty mix", 0, 0, 0},
      {"missing file alone", {rendererClip(f.temp.file("gone.wav"), 0, 1)}, "No readable tracks", 0, 0, 0},
      {"rounds to no frames", {tooShort}, "No readable tracks", 0, 0, 0},
      {"starts past the end", {pastEnd}, "No readable tracks", 0, 0, 0},
      {"offset past any sane mix", {rendererClip(f.ramp, 0, 1, 1e9)}, "Mix too long", 0, 0, 0},
      {"offset leaves silence first", {rendererClip(f.stereo, 0, 2, 1)}, "", 3.0, 132300, 0.88199f},
      {"missing file beside a readable one",
       {rendererClip(f.ramp, 0, 0.5), rendererClip(f.temp.file("gone.wav"), 0, 2)},
       "",
       2.0,
       88200,
       0},
      {"solo silences the others but not the length", {soloed, rendererClip(f.stereo, 0, 2)}, "", 2.0, 88200, 0},
  };
  for (const auto& c : cases) {
    try {
      auto result = MixRenderer::premix(c.tracks);
      // Reached only when premix did not throw, so a case that names an error fails here if the
      // error never came.
      EXPECT_EQ(c.error, "") << c.name;
      EXPECT_EQ(result.duration, c.duration) << c.name;
      Channels out = readAll(result.url);
      EXPECT_EQ(out[0].size(), c.frames) << c.name;
      if (c.duration == 3.0) {
        for (size_t k = 0; k < 44100; ++k) ASSERT_EQ(out[0][k], 0.0f) << k;
      }
      float peak = 0;
      // Frame 22050 is 0.5 s, where the half-second ramp clips end, so what is measured from here
      // on comes from the other clips alone.
      for (size_t k = 22050; k < out[0].size(); ++k) peak = std::max(peak, std::fabs(out[0][k]));
      EXPECT_NEAR(peak, c.peakAfterHalf, 0.01) << c.name;
    } catch (const RenderFailure& error) {
      EXPECT_EQ(error.message(), c.error) << c.name;
    }
  }
}

TEST(MixRenderer, OffsetSilenceAndOtherRates) {
  Files f;
  const std::string slow = f.temp.file("slow.wav");
  write(slow, constant(1, 48000, 0.5f), 48000);
  auto result = MixRenderer::premix({rendererClip(f.stereo, 0, 2, 1), rendererClip(slow, 0, 1)});
  Channels out = readAll(result.url);
  ASSERT_EQ(out[0].size(), 132300u);
  // A mono clip with centred pan reaches both sides at its full level, 0.5, and the tolerance
  // leaves room for the rate conversion.
  EXPECT_NEAR(out[0][22050], 0.5f, 1e-3);  // the 48 kHz clip, converted
  EXPECT_NEAR(out[1][22050], 0.5f, 1e-3);
  // The converted clip is over at frame 44100, so 1000 frames later only the offset clip sounds,
  // with its own sample 1000.
  EXPECT_NEAR(out[0][44100 + 1000], 1000 / 1e5f, 1e-6);  // the offset clip, 1 s in
  EXPECT_NEAR(out[0][44099], 0.5f, 1e-2);                // the offset clip has not begun
}

TEST(MixRenderer, AMutedFadedClipSetsTheLengthWithoutABakedCopy) {
  Files f;
  MixTrack muted = rendererClip(f.ramp, 0, 1, 1);
  // A muted clip needs no samples, so its fade must not cause a bake, yet its place still counts:
  // 1 s of offset and 1 s of range give 2 s.
  muted.muted = true;
  muted.fadeInSeconds = 0.5;
  auto result = MixRenderer::premix({muted});
  EXPECT_EQ(result.duration, 2.0);
  EXPECT_EQ(readAll(result.url)[0].size(), 88200u);
  const auto names = FileIO::list(Folders::temporaryFolder("TAMBRELIX-FadeCurves").value()).value();
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const auto& name) { return name.starts_with("ramp_curve_"); }),
            0);
}

TEST(MixRenderer, AFadedClipFromInsideItsSourcePlaysItsOwnRange) {
  Files f;
  MixTrack faded = rendererClip(f.ramp, 0.25, 0.75);  // source frames 11025 ... 33075
  faded.fadeInSeconds = 0.25;
  // The baked copy begins at the clip's range, so the renderer has to read it from its own start.
  // Using source frame 11025 as a position in the copy would play the wrong part.
  Channels out = readAll(MixRenderer::premix({faded}).url);
  ASSERT_EQ(out[0].size(), 22050u);
  double worst = 0;
  for (size_t k = 0; k < out[0].size(); ++k) {
    // The fade lasts 0.25 s, or 11025 frames: the gain is 0 at the first frame, close to 0.5 at
    // 5512, and 1 from 11025 on.
    const double gain = std::min(double(k) / 11025.0, 1.0);
    worst = std::max(worst, std::fabs(out[0][k] - f.rampData[0][11025 + k] * gain));
  }
  EXPECT_LT(worst, 1e-5);
}

TEST(MixRenderer, CancelledMixdownStops) {
  Files f;
  auto flag = std::make_shared<ExportProgress::CancelFlag>();
  // Cancelled before the run begins, so the mixdown has to notice the flag itself and leave by
  // Cancelled, not by returning a result.
  flag->cancel();
  EXPECT_THROW(
      ExportProgress::run([](double) {}, flag, [&] { return MixRenderer::premix({rendererClip(f.ramp, 0, 1)}); }),
      ExportProgress::Cancelled);
}

TEST(MixRenderer, NoEffectSlotsLeaveTheFileAsItIs) {
  Files f;
  EXPECT_EQ(MixRenderer::applyMixFX(f.ramp, {}, true), f.ramp);
  FXOfflineRenderer::Slot broken;
  broken.identifier = "not an identifier";
  // A slot whose identifier cannot be used gives back the path it was given, even though no file
  // is there, instead of throwing.
  EXPECT_EQ(MixRenderer::applyMixFX(f.temp.file("gone.wav"), {broken}, false), f.temp.file("gone.wav"));
}
