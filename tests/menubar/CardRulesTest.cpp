// The status item's pure rules: the page's card state, level, busy texts, tooltips, plans and
// the panel's fade lengths.
#include "menubar/CardRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using json = nlohmann::json;

TEST(CardRules, CardStateTakesDefaultsForMissingOrMistypedKeys) {
  auto none = CardRules::cardState(nullptr);
  EXPECT_EQ(none.time, "\u2014");
  EXPECT_TRUE(none.fxTail);
  // A value of the wrong type falls back to its default instead of being converted: the number 1
  // is not true, and one string among the bars drops the whole list.
  auto mistyped = CardRules::cardState({{"time", 3}, {"hasPlan", 1}, {"bars", {0.5, "x"}}, {"tip", false}});
  EXPECT_EQ(mistyped.time, "\u2014");
  EXPECT_FALSE(mistyped.hasPlan);
  EXPECT_TRUE(mistyped.bars.empty());
  EXPECT_EQ(mistyped.tip, "");
  auto full = CardRules::cardState(
      {{"time", "0:04"}, {"hasPlan", true}, {"fxTail", false}, {"bars", {0.5, 1}}, {"tip", "t"}, {"pending", true}});
  EXPECT_EQ(full.time, "0:04");
  EXPECT_TRUE(full.hasPlan);
  EXPECT_FALSE(full.fxTail);
  EXPECT_EQ(full.bars, (std::vector<double>{0.5, 1}));
  EXPECT_TRUE(full.pending);
}

// An rms of 0.1 is 20 * log10(0.1) = -20 dB and maps to 0.6; 0.00001 is -100 dB and is already at
// the bottom. Zero and negative values have no finite logarithm and must give 0 too, while
// anything above 1.0 stays at 1.
TEST(CardRules, LevelMapsDecibelsToTheCard) {
  const std::pair<double, double> cases[] = {{0.00001, 0}, {0, 0}, {-1, 0}, {1.0, 1}, {4.0, 1}, {0.1, 0.6}};
  for (auto [rms, level] : cases) EXPECT_NEAR(CardRules::level(rms), level, 1e-9) << rms;
  // NaN fails every ordered comparison, so clamping by comparisons alone may let it through.
  EXPECT_EQ(CardRules::level(std::numeric_limits<double>::quiet_NaN()), 0);
}

// Halves round up: 0.425 is 42.5 and reads 43%, 0.005 is 0.5 and reads 1%. NaN and the infinities
// need settling before any conversion to an integer, which C++ leaves undefined for them.
TEST(CardRules, RenderingTextClampsFractionsThatAreNotFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, const char*> cases[] = {
      {0.424, "Rendering 42%"}, {0.425, "Rendering 43%"}, {0.005, "Rendering 1%"},
      {1.4, "Rendering 100%"},  {-0.2, "Rendering 0%"},   {std::numeric_limits<double>::quiet_NaN(), "Rendering 0%"},
      {inf, "Rendering 100%"},  {-inf, "Rendering 0%"},
  };
  for (auto [fraction, text] : cases) EXPECT_EQ(CardRules::renderingText(fraction), text) << fraction;
}

// The tip replaces the whole drag sentence, not just its end. The time goes in front only when
// there is a plan and the time is not the dash that stands for none, so the last two checks both
// give the bare tip.
TEST(CardRules, ToolTipPrefixesTheTimeOnlyWithAPlan) {
  CardRules::CardState card;
  card.time = "0:04";
  card.hasPlan = true;
  EXPECT_EQ(CardRules::toolTip(card, std::nullopt), "0:04 \u00b7 TAMBRELIX \u2014 drag the current result anywhere");
  EXPECT_EQ(CardRules::toolTip(card, "Kick.wav"), "0:04 \u00b7 TAMBRELIX \u2014 drag Kick.wav");
  card.tip = "Loop ready";
  EXPECT_EQ(CardRules::toolTip(card, std::nullopt), "0:04 \u00b7 Loop ready");
  card.hasPlan = false;
  EXPECT_EQ(CardRules::toolTip(card, std::nullopt), "Loop ready");
  card.hasPlan = true;
  card.time = "\u2014";
  EXPECT_EQ(CardRules::toolTip(card, std::nullopt), "Loop ready");
}

// A plain text search would take the name that contains the words and could miss the spaced forms.
// The value must be the boolean true, in an object at the top level.
TEST(CardRules, StackPlansAreReadAsJson) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"stack":true})", true},
      {R"({"stack": true, "start": 0})", true},  // spacing does not matter
      {R"({ "start": 1, "stack" : true })", true},
      {R"({"stack":false})", false},
      {R"({"stack":"true"})", false},
      {R"({"name":"\"stack\":true","start":0,"end":1})", false},  // text inside a value
      {R"([{"stack":true}])", false},
      {R"({"stack":true)", false},  // not JSON
      {"", false},
  };
  for (auto [plan, stack] : cases) EXPECT_EQ(CardRules::isStackPlan(plan), stack) << plan;
}

TEST(CardRules, FadeStepsQuantiseAndNeverReachZero) {
  struct Case {
    double from;
    int direction, steps;
    double to;
  };
  const Case cases[] = {{0, 1, 1, 0.1},     {9.9, 1, 1, 10.0},   {10.0, 1, 1, 10.5}, {12.3, 1, 1, 13.0},
                        {10.0, -1, 1, 9.9}, {10.5, -1, 1, 10.0}, {0.1, -1, 1, 0.1},  {300, 1, 1, 300},
                        {-4, 1, 1, 0.1},    {1.0, 1, 3, 1.3},    {2.0, 1, 0, 2.1}};
  for (const auto& c : cases)
    EXPECT_NEAR(CardRules::steppedFade(c.from, c.direction, c.steps), c.to, 1e-9) << c.from << " " << c.direction;
  // A running fade switches to 0. From 0 the remembered length returns, capped at 300; with none
  // remembered, or a remembered 0, it becomes 1.0, since otherwise the switch would have no
  // effect.
  EXPECT_EQ(CardRules::toggledFade(2.5, 4.0), 0);
  EXPECT_EQ(CardRules::toggledFade(0, std::nullopt), 1.0);
  EXPECT_EQ(CardRules::toggledFade(0, 2.0), 2.0);
  EXPECT_EQ(CardRules::toggledFade(0, 400.0), 300);
  EXPECT_EQ(CardRules::toggledFade(0, 0.0), 1.0);
}

// The test before the && makes the script do nothing on a page that has not defined the function.
// Whole numbers keep one decimal, so 300 is written 300.0.
TEST(CardRules, FadeScriptsWriteShortestDecimals) {
  EXPECT_EQ(CardRules::fadeScript("in", 1.5), "window.setCompositionFade && window.setCompositionFade('in', 1.5)");
  EXPECT_EQ(CardRules::fadeScript("out", 0), "window.setCompositionFade && window.setCompositionFade('out', 0.0)");
  EXPECT_EQ(CardRules::fadeScript("in", 300), "window.setCompositionFade && window.setCompositionFade('in', 300.0)");
}

// A comma counts as the decimal point and a trailing unit is dropped, so "2,5 sec" is 2.5. The
// value is rounded to tenths, 1.25 to 1.3, then held between 0 and 300. Other leftover letters
// reject the whole entry, as does "nan", which the standard number parsers would accept.
TEST(CardRules, TypedFadesAreCleanedRoundedAndClamped) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"2,5 sec", 2.5},      {"1.25", 1.3},          {"400", 300},          {"-3", 0},   {"", 0}, {"  s ", 0},
      {"abc", std::nullopt}, {"1.5x", std::nullopt}, {"nan", std::nullopt}, {" 4 S", 4},
  };
  for (const auto& [typed, value] : cases) {
    auto got = CardRules::typedFade(typed);
    // Ends the test on a mismatch, before *got could be read from an empty optional.
    ASSERT_EQ(got.has_value(), value.has_value()) << typed;
    if (value) {
      EXPECT_NEAR(*got, *value, 1e-9) << typed;
    }
  }
}

}  // namespace
