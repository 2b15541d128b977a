/*
 * Pins down the number-crunching helpers on signals small enough to work out by hand. Ranges are
 * half-open sample ranges that may reach outside the signal: they are cut to it, and an empty
 * result has its own defined value instead of an error. The tests go from levels and steps through
 * windows, dips and silences to recognising tones and periods. Exact comparisons are used where
 * the result is a sample picked from the input, tolerances where it is computed.
 */
#include "probes/support/SignalMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using SignalMeasures::Silence;

namespace {

constexpr double kMeasureRate = 48000;

std::vector<float> tone(double hz, double seconds, float level = 0.5f) {
  std::vector<float> x(size_t(seconds * kMeasureRate));
  // The phase of 0.3 keeps zero crossings from falling exactly on a sample.
  for (size_t i = 0; i < x.size(); ++i) x[i] = level * float(std::sin(2 * M_PI * hz * double(i) / kMeasureRate + 0.3));
  return x;
}

}  // namespace

TEST(SignalMeasures, LevelsInDecibelsAndPeaksOfAClampedRange) {
  // The sign is dropped and the scale ends at -180 dB: 1e-12 would be -240, and zero has no
  // logarithm.
  struct Level {
    double value, db;
  } levels[] = {{1, 0}, {-0.1, -20}, {0.001, -60}, {0, -180}, {1e-12, -180}};
  for (const auto& c : levels) EXPECT_NEAR(SignalMeasures::dbfs(c.value), c.db, 1e-9) << c.value;

  const std::vector<float> x = {0.1f, -0.7f, 0.3f, 0.2f};
  // The end is not included: 2 to 4 sees 0.3 and 0.2. Empty, reversed and outside ranges have a
  // peak of 0.
  struct Range {
    int64_t from, to;
    float peak;
  } ranges[] = {{-5, 100, 0.7f}, {2, 4, 0.3f}, {2, 2, 0}, {4, 9, 0}, {3, 1, 0}};
  for (const auto& c : ranges) EXPECT_EQ(SignalMeasures::peak(x, c.from, c.to), c.peak) << c.from << " " << c.to;
}

TEST(SignalMeasures, LargestStepAndWhereItIsClampToTheSignal) {
  const std::vector<float> x = {0, 0.5f, 0.25f, -0.5f, -0.25f, 0.5f};
  // A step belongs to its later sample and may start just before the range: 4 to 5 measures from
  // sample 3 (-0.5) to sample 4 (-0.25), giving 0.25 at 4.
  struct Case {
    int64_t from, to;
    float size;
    int64_t at;
  } cases[] = {
      {-10, 100, 0.75f, 3},                                  // two steps of 0.75: the first one
      {0, 2, 0.5f, 1},      {4, 5, 0.25f, 4}, {3, 3, 0, 3},  // empty: nothing found, at the range's start
      {6, 100, 0, 6},       {-3, 1, 0, 1},                   // a step needs the sample before it
  };
  for (const auto& c : cases) {
    const auto step = SignalMeasures::largestStep(x, c.from, c.to);
    EXPECT_FLOAT_EQ(step.size, c.size) << c.from << " " << c.to;
    EXPECT_EQ(step.at, c.at) << c.from << " " << c.to;
    EXPECT_EQ(SignalMeasures::maxStep(x, c.from, c.to), step.size);
  }
  EXPECT_EQ(SignalMeasures::largestStep(std::vector<float>(8, 0.2f), 2, 8).at, 2) << "a flat signal has no step";
}

TEST(SignalMeasures, StepsAndTheirSpread) {
  EXPECT_TRUE(SignalMeasures::steps({}).empty());
  EXPECT_TRUE(SignalMeasures::steps({0.3f}).empty());
  EXPECT_EQ(SignalMeasures::steps({0, 0.5f, 0.25f, 0.25f}), (std::vector<float>{0.5f, 0.25f, 0}));

  std::vector<float> ramp(2000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(ramp.size() - i);  // sorted high to low
  // Both figures are elements of the sorted steps, with no averaging. The ramp holds 1 to 2000:
  // the median is the upper of the two middle values, 1001, and p999 is 1999, just below the
  // largest. The input need not be sorted.
  struct Case {
    const char* name;
    std::vector<float> steps;
    float largest, median, p999;
  } cases[] = {
      {"none", {}, 0, 0, 0},
      {"three", {3, 1, 2}, 3, 2, 3},
      {"two thousand", ramp, 2000, 1001, 1999},
  };
  for (const auto& c : cases) {
    const auto spread = SignalMeasures::stepSpread(c.steps);
    EXPECT_EQ(spread.largest, c.largest) << c.name;
    EXPECT_EQ(spread.median, c.median) << c.name;
    EXPECT_EQ(spread.p999, c.p999) << c.name;
  }
}

TEST(SignalMeasures, LevelsOfRangesAndCentredWindowsAndTheDipBetweenThem) {
  const std::vector<float> x = {1, 1, 1, 1, -1, -1, 3, 3};
  // The window runs half the width to each side, and the mean is taken over the samples that
  // exist: centre 0 with width 4 leaves two ones and gives 1, not less. Width 5 at centre 5 covers
  // samples 3 to 6, so (1 + 1 + 1 + 9) / 4 = 3 under the root. Width 1 halves to nothing and gives
  // 0.
  struct Window {
    int64_t centre, width;
    float rms;
  } windows[] = {
      {2, 4, 1}, {6, 4, std::sqrt(5.0f)}, {0, 4, 1}, {20, 4, 0},
      {3, 1, 0}, {5, 5, std::sqrt(3.0f)},  // an odd width rounds down
  };
  for (const auto& c : windows)
    EXPECT_FLOAT_EQ(SignalMeasures::centredRms(x, c.centre, c.width), c.rms) << c.centre << " " << c.width;
  struct Range {
    int64_t from, to;
    float rms;
  } ranges[] = {{0, 4, 1}, {4, 8, std::sqrt(5.0f)}, {-3, 2, 1}, {6, 20, 3}, {5, 5, 0}, {9, 12, 0}};
  for (const auto& c : ranges) EXPECT_FLOAT_EQ(SignalMeasures::rms(x, c.from, c.to), c.rms) << c.from << " " << c.to;

  // At 1 kHz: references 48 samples either side of a width of 8, the search ±10 samples.
  auto level = [](float body, float gap) {
    std::vector<float> y(400, body);
    for (size_t i = 195; i < 205; ++i) y[i] = gap;
    return y;
  };
  // The dip is the lowest level near the point divided by the level around it: 0.25 / 0.5 = 0.5.
  // The gap of ten samples holds a whole window of 8, so no body sample raises the lowest level.
  // From 100 the search ends well before 195. With silence all round there is nothing to divide
  // by, and the answer is 1, no dip.
  struct Dip {
    const char* name;
    std::vector<float> signal;
    int64_t at;
    float dip;
  } dips[] = {
      {"steady", level(0.5f, 0.5f), 200, 1},
      {"a gap", level(0.5f, 0), 200, 0},
      {"a half-level stretch", level(0.5f, 0.25f), 200, 0.5f},
      {"the stretch beyond reach", level(0.5f, 0.25f), 100, 1},
      {"silent all through", level(0, 0), 200, 1},
  };
  for (const auto& c : dips) EXPECT_FLOAT_EQ(SignalMeasures::energyDip(c.signal, 1000, c.at, 8), c.dip) << c.name;
}

TEST(SignalMeasures, FirstSoundingSampleAndTheLevelBeforeASilence) {
  // Values below 0.00001 are silent.
  const std::vector<float> x = {0.000001f, 0, 0.1f, 0.01f, 0, 0.000005f, 0, 0.5f};
  // The end is excluded here as well: the sound at 7 is missed by 4 to 7 and found by 4 to 8.
  struct First {
    int64_t from, to;
    std::optional<int64_t> index;
  } firsts[] = {{-3, 8, 2}, {3, 8, 3}, {4, 7, std::nullopt}, {4, 8, 7}, {8, 20, std::nullopt}};
  for (const auto& c : firsts) EXPECT_EQ(SignalMeasures::firstSounding(x, c.from, c.to), c.index) << c.from;

  struct Last {
    int64_t after, silenceStart;
    double db;
  } lasts[] = {
      {0, 4, -40},    // the last sounding sample before the silence at 4 is 0.01
      {3, 7, -40},    // nothing sounds after 3: the sample at 3
      {4, 7, -180},   // nor after 4: the (silent) sample at 4
      {5, 3, -20},    // a silence before `after`: the sample just before it
      {-1, 0, -180},  // outside the signal
      {-3, 2, -180},  // looking back past the signal's start
  };
  for (const auto& c : lasts)
    EXPECT_NEAR(SignalMeasures::lastSampleDb(x, c.after, c.silenceStart), c.db, 1e-4)
        << c.after << " " << c.silenceStart;
}

TEST(SignalMeasures, SilenceRunsEndAtTheNextSoundOrTheRangeEnd) {
  const std::vector<float> x = {0.5f, 0, 0, 0.2f, 0, 0, 0, 0.000001f, 0.3f, 0, 0};
  using Found = std::optional<Silence>;
  // A run is reported as start and end, the end being the first sounding sample or the end of the
  // range, and it must last at least the hold. From 0 to 6 the silence at 4 shows only two
  // samples, so a hold of 3 finds nothing although the silence really goes on to 8.
  struct Case {
    int64_t from, upTo, hold;
    Found first;
    std::vector<Silence> all;
  } cases[] = {
      {0, 11, 2, Silence{1, 3}, {{1, 3}, {4, 8}, {9, 11}}},
      {0, 11, 3, Silence{4, 8}, {{4, 8}}},  // values below 0.00001 count as silent; shorter runs are skipped
      {0, 11, 5, std::nullopt, {}},
      {0, 6, 3, std::nullopt, {}},            // a run must fit before the range ends
      {9, 11, 2, Silence{9, 11}, {{9, 11}}},  // silent to the end of the range
      {-4, 3, 2, Silence{1, 3}, {{1, 3}}},
      {0, 11, 0, Silence{1, 3}, {{1, 3}, {4, 8}, {9, 11}}},  // a hold of 0 counts as one sample
      {5, 5, 1, std::nullopt, {}},
      {2, 6, 1, Silence{2, 3}, {{2, 3}, {4, 6}}},  // the next search starts one past the sound
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SignalMeasures::silence(x, c.from, c.upTo, c.hold), c.first) << c.from << " " << c.upTo << " " << c.hold;
    EXPECT_EQ(SignalMeasures::silences(x, c.from, c.upTo, c.hold), c.all) << c.from << " " << c.upTo << " " << c.hold;
  }
}

TEST(SignalMeasures, PeriodsNameTheTwoTestTones) {
  // Only tones near 440 and 880 Hz get a letter; a period that fits neither is still recorded, as
  // '?'.
  struct Case {
    double hz;
    char tone;
  } cases[] = {{440, 'A'}, {880, 'B'}, {650, '?'}, {300, '?'}};
  for (const auto& c : cases) {
    auto records = SignalMeasures::periods(tone(c.hz, 0.1), kMeasureRate, 0, 4800);
    // 0.1 s of 440 Hz holds 44 cycles; two fewer are accepted, since a cycle cut by either end of
    // the range cannot be measured.
    ASSERT_GE(records.size(), size_t(c.hz * 0.1) - 2) << c.hz;
    EXPECT_TRUE(std::all_of(records.begin(), records.end(), [&](const auto& r) { return r.tone == c.tone; })) << c.hz;
    EXPECT_EQ(SignalMeasures::majority(records), c.tone) << c.hz;
  }
  EXPECT_TRUE(SignalMeasures::periods(std::vector<float>(4800, 0.0f), kMeasureRate, 0, 4800).empty());
  EXPECT_TRUE(SignalMeasures::periods(tone(440, 0.1, 0.00005f), kMeasureRate, 0, 4800).empty())
      << "periods below 0.0001 are not counted";
}

TEST(SignalMeasures, MajorityTakesTheCommonestToneAndTheFirstOnATie) {
  using SignalMeasures::Period;
  // '?' votes like any other tone. A tie goes to the first in character order, not the first seen:
  // '?' sorts before 'B' and wins although 'B' came first.
  struct Case {
    std::vector<char> tones;
    std::optional<char> expected;
  } cases[] = {
      {{}, std::nullopt},
      {{'B', 'A', 'B'}, 'B'},
      {{'A', 'B'}, 'A'},
      {{'B', '?'}, '?'},
  };
  for (const auto& c : cases) {
    std::vector<Period> records;
    for (char t : c.tones) records.push_back({0, t});
    EXPECT_EQ(SignalMeasures::majority(records), c.expected) << std::string(c.tones.begin(), c.tones.end());
  }
}

TEST(SignalMeasures, AutocorrelationPeriodOfASineAndNoneForNoiseOrTooLittle) {
  auto [period, r] = SignalMeasures::autocorrelationPeriod(tone(200, 2), kMeasureRate);
  // The shortest lag close to the best one: a little under the period, never a multiple of it.
  EXPECT_NEAR(period, 0.005, 0.0003);
  EXPECT_GT(r, 0.97f);
  std::vector<float> noise(size_t(kMeasureRate * 2));
  // A fixed seed and wrapping 32-bit arithmetic give the same noise on every run, so the result
  // cannot vary by chance.
  uint32_t state = 1;
  for (auto& v : noise) {
    state = state * 1664525u + 1013904223u;
    v = float(int32_t(state)) / 2147483648.0f;
  }
  EXPECT_EQ(SignalMeasures::autocorrelationPeriod(noise, kMeasureRate).first, 0);
  // 0.002 s is less than one 5 ms period, so no lag can be tried and both values are zero.
  EXPECT_EQ(SignalMeasures::autocorrelationPeriod(tone(200, 0.002), kMeasureRate), std::make_pair(0.0, 0.0f));
}
