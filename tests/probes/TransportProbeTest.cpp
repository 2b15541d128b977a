#include "probes/TransportProbe.h"

#include <gtest/gtest.h>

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
