/*
 * Pins down the exact text and the status that a run of probe checks gives. A checks object prints
 * a line for each check as it comes, counts the failures and ends with a verdict line whose status
 * is 0 or 1. The tests capture standard output around the whole run, so the verdict has to be
 * asked for before the captured text is taken.
 */
#include "probes/support/ProbeChecks.h"

#include <gtest/gtest.h>

namespace {

struct Check {
  bool ok;
  std::string text, detail;
};

// What a run of checks and its verdict print, and the verdict's status.
std::pair<std::string, int> printed(ProbeChecks::Shape shape, const std::vector<Check>& run) {
  ProbeChecks checks(shape);
  testing::internal::CaptureStdout();
  for (const auto& c : run) checks.check(c.ok, c.text, c.detail);
  // The verdict is called on a line of its own because it prints too. Inside the returned pair it
  // would run after the capture had ended, and its line would be missing from the text.
  const int status = checks.verdict("x-probe");
  return {testing::internal::GetCapturedStdout(), status};
}

}  // namespace

TEST(ProbeChecks, LinesAndVerdictsOfBothShapes) {
  using Shape = ProbeChecks::Shape;
  // The shapes differ in when and how a detail shows. The state shape puts it in parentheses after
  // any result, the bracketed one in square brackets after failures only, so a detail that has
  // brackets itself comes out doubled, and the counting one bare after failures. The status is 1
  // however many checks fail, and a run without checks passes.
  struct Case {
    const char* name;
    Shape shape;
    std::vector<Check> run;
    std::string output;
    int status;
  } cases[] = {
      {"state, all passing",
       Shape::state,
       {{true, "a", ""}, {true, "b", "1 s"}},
       "  PASS  a\n  PASS  b  (1 s)\nx-probe: PASS\n",
       0},
      {"state, failures",
       Shape::state,
       {{false, "a", ""}, {true, "b", ""}, {false, "c", "d"}},
       "  FAIL  a\n  PASS  b\n  FAIL  c  (d)\nx-probe: 2 FAIL\n",
       1},
      {"bracketed, details of failures only",
       Shape::bracketed,
       {{true, "a", "hidden"}, {false, "b", "[\"x\"]"}, {false, "c", ""}},
       "  PASS  a\n  FAIL  b  [[\"x\"]]\n  FAIL  c\nx-probe: 2 FAIL\n",
       1},
      {"counting, all passing", Shape::counting, {{true, "I1", "[:]"}}, "PASS I1\nx-probe: PASS\n", 0},
      {"counting, a failure",
       Shape::counting,
       {{false, "I1", "[\"A\": 7]"}, {true, "I2", "nil"}},
       "FAIL I1 [\"A\": 7]\nPASS I2\nx-probe: FAIL 1\n",
       1},
      {"no checks", Shape::counting, {}, "x-probe: PASS\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [output, status] = printed(c.shape, c.run);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(status, c.status);
  }
}

TEST(ProbeChecks, SkipsNeverCountAndFailuresWithTheirOwnLineDo) {
  struct Case {
    const char* name;
    bool failsOnItsOwnLine;
    std::string output;
    int status;
  } cases[] = {
      {"a skip", false, "  PASS  a\n  SKIP  b (odottaa: sessions)\nx-probe: PASS\n", 0},
      {"a skip and a failure", true, "  PASS  a\n  SKIP  b (odottaa: sessions)\nx-probe: 1 FAIL\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeChecks checks(ProbeChecks::Shape::state);
    testing::internal::CaptureStdout();
    checks.check(true, "a");
    checks.skip("b", "sessions");
    // This adds to the count without printing, for a failure whose line was already written
    // elsewhere. The verdict then says 1 FAIL although no FAIL line stands above it.
    if (c.failsOnItsOwnLine) checks.countFailure();
    EXPECT_EQ(checks.verdict("x-probe"), c.status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
  }
}

TEST(ProbeChecks, DetailsInTheBracketedNotation) {
  // An empty map prints with a colon, so it differs from an empty list. Strings are quoted inside
  // lists and optionals, while list joins texts that are already described and adds no quotes of
  // its own.
  struct Case {
    std::string described, expected;
  } cases[] = {
      {ProbeChecks::describe(std::map<std::string, int64_t>{}), "[:]"},
      {ProbeChecks::describe(std::map<std::string, int64_t>{{"A", 40}, {"B", 10}}), "[\"A\": 40, \"B\": 10]"},
      {ProbeChecks::describe(std::vector<std::string>{"x", "y"}), "[\"x\", \"y\"]"},
      {ProbeChecks::describe(std::vector<std::string>{}), "[]"},
      {ProbeChecks::describe(std::optional<int64_t>(5)), "Optional(5)"},
      {ProbeChecks::describe(std::optional<std::string>("s")), "Optional(\"s\")"},
      {ProbeChecks::describe(std::optional<bool>(false)), "Optional(false)"},
      {ProbeChecks::describe(std::optional<int64_t>()), "nil"},
      {ProbeChecks::list({"Optional(1)", "nil"}), "[Optional(1), nil]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.described, c.expected);
}
