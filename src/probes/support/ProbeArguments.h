#pragma once
// Numbers and flags of a probe's command-line arguments. Stateless.
#include <optional>
#include <string>
#include <vector>

namespace ProbeArguments {

bool hasFlag(const std::vector<std::string>& all, const std::string& flag);
// The whole text as a number; none when any of it is not part of one.
std::optional<double> parseNumber(const std::string& text);
// The argument at `index` as a number; the fallback when it is missing or not a number.
double numberAt(const std::vector<std::string>& arguments, size_t index, double fallback);
// The argument right after the flag; none when the flag is absent or last.
std::optional<std::string> textAfter(const std::vector<std::string>& all, const std::string& flag);
// The number right after the flag; none when the flag is absent, last, or not followed by a number.
std::optional<double> numberAfter(const std::vector<std::string>& all, const std::string& flag);

}  // namespace ProbeArguments
