#include "probes/TransportProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

TEST(TransportProbe, BufferOverrideTakesOnlyAPositiveDecimal) {
  struct Case {
    std::optional<std::string> value;
    std::optional<uint32_t> expected;
  } cases[] = {
      {" 256\n", 256u},
      {"+256", 256u},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"-256", std::nullopt},
      {"25x", std::nullopt},
      {"4294967296", std::nullopt},
      {"4294967295", 4294967295u},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TransportProbe::parseBufferFrames(c.value), c.expected) << c.value.value_or("none");
}

TEST(TransportProbe, GapListKeepsOnlyReadableShortWaits) {
  struct Case {
    const char* text;
    std::vector<double> expected;
  } cases[] = {
      {"10, 80", {10, 80}}, {" 12.7 ,,\t40", {12.7, 40}}, {"x, ,inf,-5", {}}, {"", {}}, {"1e9,20", {20}},
  };
  for (const auto& c : cases) EXPECT_EQ(TransportProbe::parseGaps(c.text), c.expected) << c.text;
}
