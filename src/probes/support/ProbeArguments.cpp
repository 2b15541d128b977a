/*
 * Looks up flags and values by exact match in an argument list, and turns failed lookups and
 * conversions into an empty optional or a fallback instead of an exception.
 */
#include "probes/support/ProbeArguments.h"

#include <algorithm>
#include <exception>

namespace ProbeArguments {

bool hasFlag(const std::vector<std::string>& all, const std::string& flag) {
  return std::find(all.begin(), all.end(), flag) != all.end();
}

// Text with no number or one out of double's range makes stod throw, which becomes none; "12x"
// converts but stops at 2 of 3 characters, so it is refused too.
std::optional<double> parseNumber(const std::string& text) {
  try {
    size_t used = 0;
    double value = std::stod(text, &used);
    if (used != text.size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

double numberAt(const std::vector<std::string>& arguments, size_t index, double fallback) {
  return index < arguments.size() ? parseNumber(arguments[index]).value_or(fallback) : fallback;
}

std::optional<std::string> textAfter(const std::vector<std::string>& all, const std::string& flag) {
  auto it = std::find(all.begin(), all.end(), flag);
  if (it == all.end() || it + 1 == all.end()) return std::nullopt;
  return *(it + 1);
}

std::optional<double> numberAfter(const std::vector<std::string>& all, const std::string& flag) {
  auto text = textAfter(all, flag);
  return text ? parseNumber(*text) : std::nullopt;
}

}  // namespace ProbeArguments
