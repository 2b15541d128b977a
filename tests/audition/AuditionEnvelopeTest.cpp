/*
 * Checks the pure functions that set the playback volume and effect mix at a position: fade
 * shapes, clean-up of fade settings, parsing of curve points and the choice of the wet level. The
 * functions keep no state between the calls made here, so the cases can run in any order.
 */
#include "audition/AuditionEnvelope.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace AuditionEnvelope;

// A negative shape s gives x^(1 + 3|s|), so -0.35 at halfway is 0.5^2.05, about 0.2415. A positive
// one mirrors it as 1 - (1 - x)^(1 + 3s), and 0 is a straight line. Outside the bounds the volume
// is 0, but bounds of zero length count as no bounds and leave the base volume.
TEST(AuditionEnvelope, FadeVolumeAtPositions) {
  Fades oneSecond{1, 1, -0.35, -0.35};
  struct Case {
    const char* name;
    Fades fades;
    double p, start, end, expected;
  } cases[] = {
      {"start of a fade-in is silent", oneSecond, 0, 0, 10, 0},
      {"middle of the fade-in", oneSecond, 0.5, 0, 10, std::pow(0.5, 2.05)},
      {"full in between", oneSecond, 5, 0, 10, 1},
      {"middle of the fade-out", oneSecond, 9.5, 0, 10, std::pow(0.5, 2.05)},
      {"end is silent", oneSecond, 10, 0, 10, 0},
      {"before a selection is silent", {0.5, 0}, 1, 2, 4, 0},
      {"after a selection is silent", {0, 0.5}, 5, 2, 4, 0},
      {"empty bounds leave the base volume", oneSecond, 5, 4, 4, 1},
      {"linear shape", {1, 0, 0, 0}, 0.25, 0, 10, 0.25},
      {"positive shape", {1, 0, 1, 0}, 0.5, 0, 10, 1 - std::pow(0.5, 4)},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(volume(1.0f, std::nullopt, c.fades, c.p, c.start, c.end), c.expected, 1e-6) << c.name;
  }
  EXPECT_NEAR(volume(0.5f, std::nullopt, oneSecond, 0.5, 0, 10), 0.5 * 0.2415, 1e-4);
  // At position 0 the fade alone would give silence; the curve value takes its place and scales
  // the base, 0.5 * 0.3 = 0.15.
  EXPECT_NEAR(volume(0.5f, 0.3, oneSecond, 0.0, 0, 10), 0.15, 1e-6) << "a curve replaces the fades";
  EXPECT_EQ(volume(1.0f, 7.0, {}, 0, 0, 10), 1.0f) << "clamped to 1";
}

TEST(AuditionEnvelope, FadeSettingsAreSanitized) {
  auto f = sanitized(-1, 2, 3, -7);
  EXPECT_EQ(f.inSeconds, 0);
  EXPECT_EQ(f.outSeconds, 2);
  EXPECT_EQ(f.inShape, 1);
  EXPECT_EQ(f.outShape, -1);
  // Ordered comparisons with NaN are false, so a plain range clamp can let it through; it has to
  // end up as 0.
  EXPECT_EQ(sanitized(std::nan(""), 0, 0, 0).inSeconds, 0);
}

// The flat list alternates time and value. Fewer than two full pairs give no curve, and a value of
// 2 is clamped to 1. The sort must be stable: two points at the same time form a jump, and
// swapping them would reverse it.
TEST(AuditionEnvelope, CurvesFromFlatPoints) {
  using Points = std::vector<CurvePoint>;
  struct Case {
    const char* name;
    std::optional<std::vector<double>> flat;
    std::optional<Points> expected;
  } cases[] = {
      {"none", std::nullopt, std::nullopt},
      {"three numbers", std::vector<double>{0, 1, 2}, std::nullopt},
      {"rising", std::vector<double>{0, 0, 1, 1}, Points{{0, 0}, {1, 1}}},
      {"sorted and clamped", std::vector<double>{1, 0.5, 0, 2}, Points{{0, 1}, {1, 0.5}}},
      {"odd trailing number ignored", std::vector<double>{0, 0.2, 1, 0.4, 9}, Points{{0, 0.2}, {1, 0.4}}},
      {"equal times keep their order", std::vector<double>{1, 0.1, 0, 0, 1, 0.9}, Points{{0, 0}, {1, 0.1}, {1, 0.9}}},
  };
  for (const auto& c : cases) EXPECT_EQ(curveFromFlatPoints(c.flat), c.expected) << c.name;
}

// Mode names are case-sensitive. The last argument of wetTarget replaces the fixed amount in fade
// mode, while off stays at 0 even when it is given.
TEST(AuditionEnvelope, EffectModeAndWetTarget) {
  EXPECT_EQ(fxModeFromText("insert"), FXMode::insert);
  EXPECT_EQ(fxModeFromText("Insert"), std::nullopt);
  EXPECT_EQ(fxModeFromText(""), std::nullopt);
  EXPECT_EQ(wetTarget(FXMode::off, 0.4, 0.9), 0);
  EXPECT_EQ(wetTarget(FXMode::insert, 0.4, std::nullopt), 1);
  EXPECT_EQ(wetTarget(FXMode::fade, 0.4, std::nullopt), 0.4);
  EXPECT_EQ(wetTarget(FXMode::fade, 0.4, 0.7), 0.7);
}
