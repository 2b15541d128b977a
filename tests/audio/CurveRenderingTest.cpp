#include "audio/CurveEvaluation.h"
#include "audio/FadeCurveRenderer.h"
#include "audio/MixCurveBaker.h"

#include "platform/os/Log.h"
#include "platform/os/Paths.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using namespace AudioFixtures;
using Points = std::vector<CurvePoint>;

TEST(CurveEvaluation, PiecewiseLinearWithClampedEnds) {
  struct Case {
    const char* name;
    Points points;
    double x;
    double expected;
  };
  const Case cases[] = {
      {"empty", {}, 3, 1.0},
      {"single point", {{2, 0.3}}, -5, 0.3},
      {"before the first", {{1, 0.2}, {2, 0.8}}, 0, 0.2},
      {"after the last", {{1, 0.2}, {2, 0.8}}, 9, 0.8},
      {"on the line", {{0, 0}, {2, 1}}, 0.5, 0.25},
      {"shared time: at it the first", {{0, 0}, {1, 0.2}, {1, 0.9}, {2, 1}}, 1, 0.2},
      {"shared time: just after it the later segment", {{0, 0}, {1, 0.2}, {1, 0.9}, {2, 1}}, 1.5, 0.95},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(CurveEvaluation::evaluateCurve(c.points, c.x), c.expected) << c.name;
}

TEST(FadeCurveRenderer, RendersAttenuationOnly) {
  TempFolder folder;
  write(folder.file("ones.wav"), constant(2, 50000, 1.0f), 44100);
  struct Case {
    const char* name;
    Points points;
    size_t frame;
    float expected;
  };
  const Case cases[] = {
      {"ramp start silent", {{0, 0}, {1, 1}}, 0, 0.0f},
      {"ramp middle", {{0, 0}, {1, 1}}, 22050, 0.5f},
      {"ramp done", {{0, 0}, {1, 1}}, 44100, 1.0f},
      {"gains above 1 are not applied", {{0, 1}, {1, 2}}, 30000, 1.0f},
  };
  for (const auto& c : cases) {
    std::string out = FadeCurveRenderer::renderCurve(folder.file("ones.wav"), c.points);
    EXPECT_NE(Paths::lastComponent(out).find("ones_curve_"), std::string::npos);
    Channels rendered = readAll(out);
    ASSERT_EQ(rendered[0].size(), 50000u) << c.name;
    EXPECT_NEAR(rendered[0][c.frame], c.expected, 1e-6) << c.name;
    EXPECT_EQ(rendered[1][c.frame], rendered[0][c.frame]) << c.name;
  }
  EXPECT_NE(FadeCurveRenderer::renderCurve(folder.file("ones.wav"), {{0, 0}, {1, 1}}),
            FadeCurveRenderer::renderCurve(folder.file("ones.wav"), {{0, 0}, {1, 1}}));
  try {
    FadeCurveRenderer::renderCurve(folder.file("missing.wav"), {{0, 0}});
    ADD_FAILURE();
  } catch (const FadeCurveRenderer::RenderError& e) {
    EXPECT_EQ(e.message(), "Curve needs at least two points");
  }
}

TEST(FadeCurveRenderer, MirrorsForPingPong) {
  EXPECT_EQ(FadeCurveRenderer::mirroredForPingPong({{0, 0}, {1, 1}}, 2), (Points{{0, 0}, {1, 1}, {3, 1}, {4, 0}}));
}

static MixTrack clip(const std::string& path, double trimStart, double trimEnd, std::optional<std::vector<double>> curve,
                     double fadeIn, double fadeOut) {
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
  const Case cases[] = {
      {"in and out", clip("", 2, 10, std::nullopt, 1, 3), Points{{2, 0}, {3, 1}, {7, 1}, {10, 0}}},
      {"overlapping fades sorted", clip("", 2, 10, std::nullopt, 6, 6), Points{{2, 0}, {4, 1}, {8, 1}, {10, 0}}},
      {"only out", clip("", 0, 5, std::nullopt, 0, 1), Points{{0, 1}, {4, 1}, {5, 0}}},
      {"only in", clip("", 1, 5, std::nullopt, 2, 0), Points{{1, 0}, {3, 1}, {5, 1}}},
      {"none", clip("", 0, 5, std::nullopt, 0, -1), std::nullopt},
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
  const Case cases[] = {
      {"three numbers and no fades: source", clip(source, 0, 2, std::vector<double>{0, 0, 1}, 0, 0), false, false},
      {"odd last number ignored", clip(source, 0, 2, std::vector<double>{0, 0, 1, 1, 5}, 0, 0), true, false},
      {"fade-in renders", clip(source, 0, 2, std::nullopt, 0.5, 0), true, false},
      {"unopenable source falls back", clip(folder.file("gone.wav"), 0, 2, std::nullopt, 0.5, 0), false, true},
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
  Log::setCapture(nullptr);
  Channels baked = readAll(MixCurveBaker::sourceURL(clip(source, 0, 2, std::vector<double>{0, 0, 1, 1, 5}, 0, 0)));
  EXPECT_NEAR(baked[0][22050], 0.5f, 1e-6);
}
