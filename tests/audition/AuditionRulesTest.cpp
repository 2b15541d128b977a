/*
 * Checks the rules that translate between positions in the source file and positions on the
 * player's timeline for the different loop modes. position goes from player time to source time,
 * while seek and transitionTarget go the other way. Further tests cover which regions can be
 * looped, where playback stops and how long the crossfade at the loop seam is. The rules receive
 * their inputs as arguments, so no engine or audio file is needed.
 */
#include "audition/AuditionRules.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using AuditionRules::Region;

// Every pair is compared both ways, so equality has to take in the mode kind and all its
// parameters. The set counts distinct texts: a description that rounded 0.001 to 0 or left out a
// flag would make two entries collapse into one.
TEST(LoopMode, EqualityAndDescriptionsDistinguishEveryValue) {
  LoopMode modes[] = {
      LoopMode::off(),
      LoopMode::wholeFile(),
      LoopMode::region(1, 2),
      LoopMode::region(1, 2.5),
      LoopMode::reverseRegion(1, 2, 0),
      LoopMode::reverseRegion(1, 2, 0.1),
      LoopMode::seamlessRegion(1, 2, false, 0, false),
      LoopMode::seamlessRegion(1, 2, true, 0, false),
      LoopMode::seamlessRegion(1, 2, false, 0.001, false),
      LoopMode::seamlessRegion(1, 2, false, 0, true),
  };
  std::set<std::string> texts;
  for (size_t i = 0; i < std::size(modes); ++i) {
    texts.insert(modes[i].description());
    for (size_t j = 0; j < std::size(modes); ++j) EXPECT_EQ(modes[i] == modes[j], i == j) << i << " " << j;
  }
  EXPECT_EQ(texts.size(), std::size(modes));
}

// The selection end wins over the trim end. With a loop active there is no stop position, even
// when both ends are known, since stopping there would cut the loop.
TEST(AuditionRules, StopPositionOnlyWhileTheLoopIsOff) {
  struct Case {
    LoopMode mode;
    std::optional<double> selectionEnd, trimEnd, expected;
  } cases[] = {
      {LoopMode::off(), 4.0, 9.0, 4.0},
      {LoopMode::off(), std::nullopt, 9.0, 9.0},
      {LoopMode::off(), std::nullopt, std::nullopt, std::nullopt},
      {LoopMode::wholeFile(), 4.0, 9.0, std::nullopt},
      {LoopMode::region(1, 2), 4.0, 9.0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AuditionRules::stopPosition(c.mode, c.selectionEnd, c.trimEnd), c.expected) << c.mode.description();
  }
}

// A ping-pong pass over 2 to 4 lasts 4 s of player time: 2 s forward, then 2 s backward, so 2.5 s
// is half a second into the way back, 4 - 0.5 = 3.5. With a lead-in, player time below the prefix
// is already source time; after it the position is effectiveStart + (t - prefix), so 4.2 gives 3 +
// 1.2. Without a lead-in, 0.4 gives 3 + 0.4.
TEST(AuditionRules, PositionRunsThroughPingPongAndLeadIn) {
  struct Case {
    const char* name;
    LoopMode mode;
    double t, prefix, effectiveStart, expected;
  } cases[] = {
      {"off is engine time", LoopMode::off(), 3.5, 0, 0, 3.5},
      {"ping-pong forward half", LoopMode::reverseRegion(2, 4, 0), 0.5, 0, 0, 2.5},
      {"ping-pong backward half", LoopMode::reverseRegion(2, 4, 0), 2.5, 0, 0, 3.5},
      {"seamless with lead-in, inside the lead-in", LoopMode::seamlessRegion(3, 5, false, 0, false), 1.0, 3, 3, 1.0},
      {"seamless with lead-in, in the loop part", LoopMode::seamlessRegion(3, 5, false, 0, false), 4.2, 3, 3, 4.2},
      {"seamless without lead-in", LoopMode::seamlessRegion(3, 5, true, 0, false), 0.4, 0, 3, 3.4},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(AuditionRules::position(c.mode, c.t, c.prefix, c.effectiveStart), c.expected, 1e-12) << c.name;
  }
}

TEST(AuditionRules, SeekStaysInTheModeOrLeavesTheLoop) {
  auto seamless = LoopMode::seamlessRegion(3, 5, false, 0, false);
  struct Case {
    const char* name;
    LoopMode mode;
    double x;
    // No value stands for a missing engine player: the loop is kept but no target can be given,
    // which differs from a prefix of 0, meaning no lead-in.
    std::optional<double> prefix;
    double effectiveStart;
    bool leave;
    std::optional<double> target;
  } cases[] = {
      {"off seeks to x", LoopMode::off(), 2, 0.0, 0, false, 2.0},
      {"negative seek clamps to 0", LoopMode::wholeFile(), -1, 0.0, 0, false, 0.0},
      {"reverse inside", LoopMode::reverseRegion(2, 4, 0), 3, 0.0, 0, false, 1.0},
      {"reverse outside leaves", LoopMode::reverseRegion(2, 4, 0), 4.5, 0.0, 0, true, std::nullopt},
      {"seamless lead-in, inside the loop", seamless, 4, 3.0, 3, false, 4.0},
      {"seamless lead-in, before the region is the lead-in", seamless, 1, 3.0, 3, false, 1.0},
      {"seamless lead-in, within the margin past the end", seamless, 5.04, 3.0, 3, false, 5.0},
      {"seamless lead-in, past the margin leaves", seamless, 5.06, 3.0, 3, true, std::nullopt},
      {"seamless without lead-in, below the margin leaves", seamless, 2.9, 0.0, 3, true, std::nullopt},
      {"seamless without lead-in, inside", seamless, 3.5, 0.0, 3, false, 0.5},
      {"seamless without engine player, inside", seamless, 3.5, std::nullopt, 3, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto plan = AuditionRules::seek(c.mode, c.x, c.prefix, c.effectiveStart);
    EXPECT_EQ(plan.leaveLoop, c.leave) << c.name;
    // This has to be an ASSERT, because the target is dereferenced below.
    ASSERT_EQ(plan.target.has_value(), c.target.has_value()) << c.name;
    if (c.target) {
      EXPECT_NEAR(*plan.target, *c.target, 1e-9) << c.name;
    }
  }
}

// Unlike seek, this does not leave the loop: a position outside a plain region is clamped to it.
// For the region 2 to 4, x = 1 gives 0 and x = 9 gives 2, the region's length.
TEST(AuditionRules, TransitionTargetMapsIntoTheNewTimeline) {
  struct Case {
    const char* name;
    LoopMode mode;
    double x, prefix, expected;
  } cases[] = {
      {"whole file keeps x", LoopMode::wholeFile(), 6.5, 0, 6.5},
      {"region offset", LoopMode::region(2, 4), 3, 0, 1},
      {"region before its start", LoopMode::region(2, 4), 1, 0, 0},
      {"region past its end", LoopMode::region(2, 4), 9, 0, 2},
      {"seamless lead-in before the region is x", LoopMode::seamlessRegion(3, 5, false, 0, false), 1, 3, 1},
      {"seamless lead-in inside the region", LoopMode::seamlessRegion(3, 5, false, 0, false), 4, 3, 4},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(AuditionRules::transitionTarget(c.mode, c.x, c.prefix), c.expected, 1e-12) << c.name;
  }
}

// A region must be longer than 0.01 s. In doubles 1.01 - 1.0 comes out slightly above 0.01, so the
// case at the limit subtracts 1e-15 to land below it. When an end is missing, reverse and mirror
// use the whole source and drop a start that was given; without a known duration there is no
// region.
TEST(AuditionRules, LoopRegionRequests) {
  struct Case {
    const char* name;
    std::optional<double> start, end;
    bool reverse, mirror;
    std::optional<double> duration;
    std::optional<Region> expected;
  } cases[] = {
      {"given region", 1.0, 2.0, false, false, 10.0, Region{1, 2}},
      {"exactly 0.01 s is not usable", 1.0, 1.01 - 1e-15, false, false, 10.0, std::nullopt},
      {"0.0101 s is usable", 0.0, 0.0101, false, false, 10.0, Region{0, 0.0101}},
      {"missing end, plain", 1.0, std::nullopt, false, false, 10.0, std::nullopt},
      {"missing end, reverse takes the whole source", 1.0, std::nullopt, true, false, 10.0, Region{0, 10}},
      {"missing ends, mirror takes the whole source", std::nullopt, std::nullopt, false, true, 10.0, Region{0, 10}},
      {"missing ends without a source", std::nullopt, std::nullopt, true, true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AuditionRules::resolveLoopRegion(c.start, c.end, c.reverse, c.mirror, c.duration), c.expected) << c.name;
  }
  // No nudge is needed here: 2.01 is stored slightly below its decimal value, so the difference
  // falls just under 0.01.
  EXPECT_FALSE(AuditionRules::validPair(2.0, 2.01));
  EXPECT_TRUE(AuditionRules::validPair(2.0, 2.02));
  EXPECT_FALSE(AuditionRules::validPair(std::nullopt, 3.0));
}

namespace {
// The callbacks default to empty, which stands for having no file to examine. Calling an empty
// std::function throws, so the rule has to check them before use.
AuditionRules::CrossfadeInputs in(std::optional<double> override, bool mirror = false, double autoFade = 0.001,
                                  std::function<bool()> onHit = nullptr, std::function<double()> step = nullptr) {
  AuditionRules::CrossfadeInputs i;
  i.overrideSeconds = override;
  i.mirror = mirror;
  i.autoFadeSeconds = autoFade;
  i.regionStartsOnHit = std::move(onHit);
  i.levelStepDb = std::move(step);
  return i;
}
}  // namespace

// The order of precedence is override, mirror, then automatic. An override is held between 0 and
// the region length. Mirror takes a quarter of the region up to 1 s, so 10 s gives 1.0 rather than
// 2.5. Automatic keeps the short fade unless the level step exceeds 1.5 dB in either direction;
// then a 1.2 s region gets 0.2 s, and longer ones are capped at 0.4. A region that starts on a hit
// keeps the short fade even with a 9 dB step.
TEST(AuditionRules, SeamCrossfadeLength) {
  struct Case {
    const char* name;
    double start, end;
    AuditionRules::CrossfadeInputs in;
    double expected;
  } cases[] = {
      {"override is capped by the region", 0, 2, in(5.0), 2.0},
      {"negative override gives 0", 0, 2, in(-1.0), 0.0},
      {"mirror: a quarter, at most 1 s", 0, 2, in(std::nullopt, true), 0.5},
      {"mirror long region", 0, 10, in(std::nullopt, true), 1.0},
      {"automatic, no file", 0, 2, in(std::nullopt, false, 0.001), 0.001},
      {"automatic, level step over 1.5 dB", 0, 1.2,
       in(
           std::nullopt, false, 0.001, [] { return false; }, [] { return 2.0; }),
       0.2},
      {"automatic, step of a long region capped at 0.4", 0, 6,
       in(
           std::nullopt, false, 0.001, [] { return false; }, [] { return -3.0; }),
       0.4},
      {"automatic, starts on a hit keeps it", 0, 1.2,
       in(
           std::nullopt, false, 0.001, [] { return true; }, [] { return 9.0; }),
       0.001},
      {"automatic, small step keeps it", 0, 1.2,
       in(
           std::nullopt, false, 0.001, [] { return false; }, [] { return 1.0; }),
       0.001},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(AuditionRules::loopCrossfadeSeconds(c.start, c.end, c.in), c.expected, 1e-12) << c.name;
  }
}
