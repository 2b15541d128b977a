/*
 * Checks how a gain curve is evaluated at a point in time, how it is rendered into an audio file,
 * and how it is mirrored for ping-pong playback. Rendering uses a source whose samples are all 1,
 * so each output sample is the applied gain itself.
 */
#include "audio/CurveEvaluation.h"
#include "audio/FadeCurveRenderer.h"

#include "platform/files/Paths.h"
#include "platform/queues/Log.h"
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
  // No points means unity gain. Where two points share time 1, the value at 1 comes from the
  // earlier one, while 1.5 lies halfway from 0.9 to 1, giving 0.95.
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
  // Equal input still gets a new output path each time, so one render can't overwrite another.
  EXPECT_NE(FadeCurveRenderer::renderCurve(folder.file("ones.wav"), {{0, 0}, {1, 1}}),
            FadeCurveRenderer::renderCurve(folder.file("ones.wav"), {{0, 0}, {1, 1}}));
  try {
    // The file doesn't exist either, yet the error is about the points: their number is checked
    // before the source matters.
    FadeCurveRenderer::renderCurve(folder.file("missing.wav"), {{0, 0}});
    ADD_FAILURE();
  } catch (const RenderFailure& e) {
    EXPECT_EQ(e.message(), "Curve needs at least two points");
  }
}

TEST(FadeCurveRenderer, MirrorsForPingPong) {
  // With a length of 2, a point at t is repeated at 4 − t, in reverse order: 1 becomes 3 and 0
  // becomes 4.
  EXPECT_EQ(FadeCurveRenderer::mirroredForPingPong({{0, 0}, {1, 1}}, 2), (Points{{0, 0}, {1, 1}, {3, 1}, {4, 0}}));
}
