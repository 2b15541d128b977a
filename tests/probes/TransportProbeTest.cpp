#include "probes/TransportProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

TEST(TransportProbe, BufferOverrideTakesOnlyAPositiveDecimal) {
  struct Case {
    std::optional<std::string> value;
    std::optional<uint32_t> expected;
  } cases[] = {
      {" 256\n", 256u},         {"+256", 256u},        {std::nullopt, std::nullopt}, {"", std::nullopt},
      {"0", std::nullopt},      {"-256", std::nullopt}, {"25x", std::nullopt},        {"4294967296", std::nullopt},
      {"4294967295", 4294967295u},
  };
  for (const auto& c : cases) EXPECT_EQ(TransportProbe::parseBufferFrames(c.value), c.expected) << c.value.value_or("none");
}

TEST(TransportProbe, StepMeasureClampsItsRange) {
  const std::vector<float> x = {0, 0.5f, 0.4f, -0.4f, -0.3f};
  struct Case {
    int64_t lo, hi;
    float expected;
  } cases[] = {{-10, 100, 0.8f}, {0, 2, 0.5f}, {4, 5, 0.1f}, {3, 3, 0}, {5, 100, 0}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(TransportProbe::maxStep(x, c.lo, c.hi), c.expected) << c.lo << " " << c.hi;
}

TEST(TransportProbe, GapListKeepsOnlyReadableShortWaits) {
  struct Case {
    const char* text;
    std::vector<double> expected;
  } cases[] = {
      {"10, 80", {10, 80}},
      {" 12.7 ,,\t40", {12.7, 40}},
      {"x, ,inf,-5", {}},
      {"", {}},
      {"1e9,20", {20}},
  };
  for (const auto& c : cases) EXPECT_EQ(TransportProbe::parseGaps(c.text), c.expected) << c.text;
}

TEST(TransportProbe, SilenceRunIsFoundWhereItBegins) {
  const std::vector<float> x = {0.5f, 0, 0, 0.2f, 0, 0, 0, 0.000001f, 0.3f};
  struct Case {
    int64_t from, to, length;
    std::optional<int64_t> expected;
  } cases[] = {
      {0, 9, 2, 1},
      {0, 9, 3, 4},                // values below 0.00001 count as silent
      {0, 9, 5, std::nullopt},
      {0, 5, 3, std::nullopt},     // the run must complete before the end
      {-4, 3, 2, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TransportProbe::silenceRunStart(x, c.from, c.to, c.length), c.expected) << c.from << " " << c.length;
}

namespace {
std::vector<float> tone(double hz, double seconds, double rate = 48000) {
  std::vector<float> x(size_t(seconds * rate));
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.5f * float(std::sin(2 * M_PI * hz * double(i) / rate + 0.3));
  return x;
}
}  // namespace

TEST(TransportProbe, PeriodsNameTheTwoTestTones) {
  struct Case {
    double hz;
    char tone;
  } cases[] = {{440, 'A'}, {880, 'B'}, {650, '?'}, {300, '?'}};
  for (const auto& c : cases) {
    auto records = TransportProbe::periods(tone(c.hz, 0.1), 48000, 0, 4800);
    ASSERT_GE(records.size(), size_t(c.hz * 0.1) - 2) << c.hz;
    EXPECT_TRUE(std::all_of(records.begin(), records.end(), [&](const auto& r) { return r.tone == c.tone; })) << c.hz;
    EXPECT_EQ(TransportProbe::majority(records), c.tone) << c.hz;
  }
  EXPECT_TRUE(TransportProbe::periods(std::vector<float>(4800, 0.0f), 48000, 0, 4800).empty());
  auto quiet = tone(440, 0.1);
  for (auto& v : quiet) v *= 0.0001f;
  EXPECT_TRUE(TransportProbe::periods(quiet, 48000, 0, 4800).empty()) << "periods below 0.0001 are not counted";
  EXPECT_FALSE(TransportProbe::majority({}));
}

TEST(TransportProbe, SilenceRangeEndsAtTheNextSoundOrTheStretchEnd) {
  const std::vector<float> x = {0.5f, 0, 0, 0.2f, 0, 0, 0, 0.3f, 0, 0};
  using Range = std::optional<std::pair<int64_t, int64_t>>;
  struct Case {
    int64_t from, upTo, hold;
    Range expected;
  } cases[] = {
      {0, 10, 2, std::make_pair(int64_t(1), int64_t(3))},
      {0, 10, 3, std::make_pair(int64_t(4), int64_t(7))},  // a shorter run before it is skipped
      {7, 10, 2, std::make_pair(int64_t(8), int64_t(10))}, // silent to the end of the stretch
      {7, 10, 3, std::nullopt},
      {5, 5, 1, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TransportProbe::silenceRange(x, c.from, c.upTo, c.hold), c.expected) << c.from << " " << c.hold;
}
