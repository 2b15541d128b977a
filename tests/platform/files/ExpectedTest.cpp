/*
 * Checks a type that holds either a value or the reason there is none: passing a failure up
 * through callers, moving out a value that cannot be copied, and stopping when a value is read
 * untested.
 */
#include "platform/files/Expected.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

Expected<int> parsed(const std::string& text) {
  if (text.empty()) return Failure("nothing to read");
  return std::stoi(text);
}

// Passes a failure on unchanged, as callers up a chain do.
Expected<std::string> doubled(const std::string& text) {
  auto number = parsed(text);
  // The failure turns into the other result type here, and this test also has to come before the
  // dereference below.
  if (auto failure = number.failure()) return failure;
  return std::to_string(*number * 2);
}

TEST(Expected, HoldsTheValueOrTheReasonThroughAChain) {
  struct Case {
    std::string input;
    std::optional<std::string> value;
    std::optional<std::string> reason;
  };
  for (const Case& c : {Case{"21", "42", std::nullopt}, Case{"", std::nullopt, "nothing to read"}}) {
    auto result = doubled(c.input);
    ASSERT_EQ(bool(result), c.value.has_value()) << c.input;
    if (result)
      EXPECT_EQ(*result, *c.value);
    else
      EXPECT_EQ(result.reason(), *c.reason);
  }
}

TEST(Expected, MovesAValueThatCannotBeCopied) {
  Expected<std::unique_ptr<int>> made(std::make_unique<int>(7));
  ASSERT_TRUE(made);
  // Dereferencing the moved result yields something to move from; a copy of a unique_ptr would not
  // compile.
  std::unique_ptr<int> taken = *std::move(made);
  EXPECT_EQ(*taken, 7);
}

#ifndef NDEBUG
// The result does hold 3, so what stops the child process is the missing test, not a missing
// value.
TEST(ExpectedDeathTest, ReadingAnUntestedValueStops) {
  EXPECT_DEATH(
      {
        Expected<int> result(3);
        [[maybe_unused]] int value = *result;
      },
      "tested");
}
#endif

}  // namespace
