/*
 * Checks how a clip's fades and drawn curve become gain points, when a rendered copy is used in
 * place of the source, and what that copy holds. The first test looks at the points alone; the
 * others write a source file, ask sourceURL for the file to play, and read the samples back. A
 * returned path that differs from the source means a copy was rendered.
 */
#include "compose/MixCurveBaker.h"

#include "platform/files/Paths.h"
#include "platform/queues/Log.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using namespace AudioFixtures;
using Points = std::vector<CurvePoint>;

// The curve is a flat list of times and gains in turn, so {0, 0, 1, 1} rises from 0 at 0 s to 1 at
// 1 s.
static MixTrack fadedClip(const std::string& path, double trimStart, double trimEnd,
                          std::optional<std::vector<double>> curve, double fadeIn, double fadeOut) {
  MixTrack track;
  track.path = path;
  track.trimStart = trimStart;
  track.trimEnd = trimEnd;
  track.fadeCurve = std::move(curve);
  track.fadeInSeconds = fadeIn;
  track.fadeOutSeconds = fadeOut;
  return track;
}

TEST(MixCurveBaker, FadesBecomePointsAtTheTrimEdges) {
  struct Case {
    const char* name;
    MixTrack track;
    std::optional<Points> expected;
  };
  // In the overlapping case the fade-in ends at 2 + 6 = 8 and the fade-out begins at 10 - 6 = 4,
  // so the points have to be put in time order. A negative fade length counts as no fade.
  const Case cases[] = {
      {"in and out", fadedClip("", 2, 10, std::nullopt, 1, 3), Points{{2, 0}, {3, 1}, {7, 1}, {10, 0}}},
      {"overlapping fades sorted", fadedClip("", 2, 10, std::nullopt, 6, 6), Points{{2, 0}, {4, 1}, {8, 1}, {10, 0}}},
      {"only out", fadedClip("", 0, 5, std::nullopt, 0, 1), Points{{0, 1}, {4, 1}, {5, 0}}},
      {"only in", fadedClip("", 1, 5, std::nullopt, 2, 0), Points{{1, 0}, {3, 1}, {5, 1}}},
      {"none", fadedClip("", 0, 5, std::nullopt, 0, -1), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MixCurveBaker::materializedFadePoints(c.track), c.expected) << c.name;
}

TEST(MixCurveBaker, ChoosesSourceOrRenderedCopy) {
  TempFolder folder;
  const std::string source = folder.file("clip.wav");
  write(source, constant(1, 44100 * 2, 1.0f));
  std::vector<std::string> logged;
  Log::setCapture([&](const std::string& line) { logged.push_back(line); });
  struct Case {
    const char* name;
    MixTrack track;
    bool rendered;
    bool logsFallback;
  };
  // Three numbers make one whole point, which is too few to render; five make two points, and the
  // fifth is dropped.
  const Case cases[] = {
      {"three numbers and no fades: source", fadedClip(source, 0, 2, std::vector<double>{0, 0, 1}, 0, 0), false, false},
      {"odd last number ignored", fadedClip(source, 0, 2, std::vector<double>{0, 0, 1, 1, 5}, 0, 0), true, false},
      {"fade-in renders", fadedClip(source, 0, 2, std::nullopt, 0.5, 0), true, false},
      {"unopenable source falls back", fadedClip(folder.file("gone.wav"), 0, 2, std::nullopt, 0.5, 0), false, true},
  };
  for (const auto& c : cases) {
    logged.clear();
    std::string url = MixCurveBaker::sourceURL(c.track);
    EXPECT_EQ(url != c.track.path, c.rendered) << c.name;
    EXPECT_EQ(!logged.empty(), c.logsFallback) << c.name;
    if (c.logsFallback && !logged.empty()) {
      EXPECT_EQ(logged[0], "TAMBRELIX: MixCurveBaker - curve render failed for " + c.track.path + ", using dry source");
    }
  }
  // The capture writes to the local vector, so it has to be taken off before the test returns.
  Log::setCapture(nullptr);
  Channels baked = readAll(MixCurveBaker::sourceURL(fadedClip(source, 0, 2, std::vector<double>{0, 0, 1, 1, 5}, 0, 0)));
  // Frame 22050 is 0.5 s in, halfway up the curve, and the source is 1.0 throughout, so the sample
  // read is the gain itself.
  EXPECT_NEAR(baked[0][22050], 0.5f, 1e-6);
}

TEST(MixCurveBaker, BakesOnlyTheClipsRangeInSourceTime) {
  TempFolder folder;
  const std::string source = folder.file("long.wav");
  const double rate = 8000;
  Channels data(1, std::vector<float>(uint32_t(rate * 60)));
  for (size_t i = 0; i < data[0].size(); ++i) data[0][i] = float(i % 1000) / 1000.0f;
  write(source, data, rate);
  // A 1 s clip 30.25 s into a minute; the curve is in source seconds: 0 at 30.25 up to 1 at 30.75.
  const MixTrack track = fadedClip(source, 30.25, 31.25, std::vector<double>{30.25, 0, 30.75, 1}, 0, 0);
  const std::string url = MixCurveBaker::sourceURL(track);
  ASSERT_NE(url, source);
  Channels baked = readAll(url);
  // The clip begins at source frame 242000, which is frame 0 of the baked copy. The copy holds
  // 8001 frames: the one second and a frame more.
  const auto first = int64_t(rate * 30.25);
  EXPECT_EQ(baked[0].size(), size_t(rate) + 1);
  // The same source frame, 242010, is 10 in the copy but stays 242010 when the source itself is
  // played.
  EXPECT_EQ(MixCurveBaker::frameInFile(track, url, rate, first + 10), 10);
  EXPECT_EQ(MixCurveBaker::frameInFile(track, source, rate, first + 10), first + 10);
  // At k = 3999 the source sample is 0.999 and the gain 0.99975, so about 0.99875 is expected;
  // from k = 4000 the curve is over and the gain stays 1.
  for (int64_t k : {int64_t(0), int64_t(1000), int64_t(2000), int64_t(3999), int64_t(4000), int64_t(8000)}) {
    const double t = double(first + k) / rate;
    const double gain = std::clamp((t - 30.25) / 0.5, 0.0, 1.0);
    EXPECT_NEAR(baked[0][size_t(k)], data[0][size_t(first + k)] * gain, 1e-4) << k;
  }
}
