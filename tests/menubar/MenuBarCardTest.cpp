// The card's three decisions and the tick model, straight from their tables.
#include "menubar/MenuBarCard.h"
#include "menubar/ReadyTickModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Progress = MenuBarCard::Progress;
using Face = MenuBarCard::Face;

// A percentage is digits directly followed by the sign: "a1b 23%" skips the 1, and "50 %" has none
// and so counts as indeterminate. Values above 100 are capped, including digit runs too long for
// any integer type. No text at all means no progress, as does the text with the return arrow.
TEST(MenuBarCard, BusyTextsBecomeProgress) {
  const std::pair<std::optional<std::string>, Progress> cases[] = {
      {std::nullopt, {}},
      {"Rendering 42%", Progress::of(0.42)},
      {"Downloading 7%", Progress::of(0.07)},
      {"100%", Progress::of(1)},
      {"Rendering 150%", Progress::of(1)},
      {"Export stopped 12% in", Progress::of(0.12)},  // the percentage is looked for first
      {"a1b 23%", Progress::of(0.23)},
      {"99999999999999999999999%", Progress::of(1)},
      {"Rendering\u2026", Progress::indeterminate()},
      {"Downloading\u2026", Progress::indeterminate()},
      {"", Progress::indeterminate()},
      {"50 %", Progress::indeterminate()},
      {"Export stopped", Progress::failed()},
      {"Export stopped \u2014 bad samples", Progress::failed()},
      {"\u21a9 Kick", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(MenuBarCard::progress(text), expected) << text.value_or("nil");
}

// Group i starts at bar i * n / 5, rounded down, and holds at least one bar. Seven bars start at
// 0, 1, 2, 4 and 5, so the third group is {0.9, 0.3} and gives 0.9. With fewer than five bars some
// are repeated: two bars start at 0, 0, 0, 1 and 1.
TEST(MenuBarCard, BarsAreGroupedIntoFiveMaxima) {
  using Bars = std::vector<double>;
  const std::pair<Bars, Bars> cases[] = {
      {{}, {}},
      {{0.4}, {0.4, 0.4, 0.4, 0.4, 0.4}},
      {{0.1, 0.2}, {0.1, 0.1, 0.1, 0.2, 0.2}},
      {{0.1, 0.2, 0.3}, {0.1, 0.1, 0.2, 0.2, 0.3}},
      {{0.1, 0.2, 0.9, 0.3, 0.4, 0.5, 0.6}, {0.1, 0.2, 0.9, 0.4, 0.6}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}},  // a single peak survives
  };
  for (const auto& [bars, groups] : cases) EXPECT_EQ(MenuBarCard::groupedBars(bars), groups);
}

// Each row sets more than one condition where it can, to show which wins: no bars gives the logo
// whatever else is set, pending beats a percentage, and progress or failure beats the tick.
// Percentages are rounded and held within 0 and 100, with NaN read as 0.
TEST(MenuBarCard, FaceFollowsItsPrecedence) {
  auto state = [](std::vector<double> bars, Progress progress, bool pending, bool tick) {
    MenuBarCard::State s;
    s.bars = std::move(bars);
    s.progress = progress;
    s.pending = pending;
    s.tick = tick;
    return s;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> bars{0.5};
  const std::pair<MenuBarCard::State, Face> cases[] = {
      {state({}, Progress::failed(), true, true), {Face::Kind::logo}},
      {state(bars, Progress::of(0.42), true, false), {Face::Kind::bars, true}},
      {state(bars, Progress::of(0.42), false, false), {Face::Kind::percent, false, 42}},
      {state(bars, Progress::of(0.005), false, false), {Face::Kind::percent, false, 1}},
      {state(bars, Progress::of(1.7), false, false), {Face::Kind::percent, false, 100}},
      {state(bars, Progress::of(-0.3), false, false), {Face::Kind::percent, false, 0}},
      {state(bars, Progress::of(nan), false, false), {Face::Kind::percent, false, 0}},
      {state(bars, Progress::indeterminate(), false, true), {Face::Kind::bars, true}},
      {state(bars, Progress::failed(), false, true), {Face::Kind::failure}},
      {state(bars, {}, false, true), {Face::Kind::tick}},
      {state(bars, {}, false, false), {Face::Kind::bars, false}},
  };
  for (const auto& [s, face] : cases) EXPECT_EQ(MenuBarCard::face(s), face);
}

// Work that finishes with the second argument false leaves a sticky tick, which waits however long
// it takes until activation and then lasts 1.2 seconds: activated at t + 400, it is over at t +
// 401.2. expire reports the end once and returns false after that.
TEST(ReadyTickModel, ShowsOnlyAfterSeenWorkAndShortensOnActivation) {
  const double t = 1000;
  ReadyTickModel model;
  model.startWork();
  model.finished(true, false, true, t);
  EXPECT_TRUE(model.sticky);
  model.activated(t + 400);
  EXPECT_TRUE(model.isActive(t + 401));
  EXPECT_FALSE(model.isActive(t + 401.2));
  EXPECT_TRUE(model.expire(t + 401.2));
  EXPECT_FALSE(model.expire(t + 402));

  ReadyTickModel shown;
  shown.startWork();
  shown.finished(true, true, true, t);
  shown.activated(t + 0.5);  // not sticky: unchanged
  // The 1.2 seconds run from the finish at t. Had the activation at t + 0.5 restarted them, the
  // tick would still show until t + 1.7.
  EXPECT_FALSE(shown.isActive(t + 1.21));
}

}  // namespace
