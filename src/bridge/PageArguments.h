#pragma once
// The positional arguments of a page message and the one way handlers read them: a position of
// another kind than asked counts as missing. Numbers and booleans are interchangeable (0/1,
// false/true); text is only ever a string; a list counts only when every element is of the
// asked kind.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

class PageArguments {
 public:
  // The body when it is an array, otherwise no arguments.
  explicit PageArguments(const nlohmann::json& body);

  size_t count() const { return values_.size(); }
  bool isPresent(size_t position) const { return position < values_.size(); }
  const nlohmann::json& list() const { return values_; }

  std::optional<std::string> text(size_t position) const;
  std::optional<double> number(size_t position) const;
  // The number with its fraction dropped; none when it does not fit.
  std::optional<int64_t> integer(size_t position) const;
  std::optional<bool> boolean(size_t position) const;
  std::optional<nlohmann::json> object(size_t position) const;
  std::optional<std::vector<std::string>> texts(size_t position) const;
  std::optional<std::vector<double>> numbers(size_t position) const;
  std::optional<std::vector<nlohmann::json>> objects(size_t position) const;

  // The same conventions for a single value (keys of an object argument).
  static std::optional<std::string> textOf(const nlohmann::json& value);
  static std::optional<double> numberOf(const nlohmann::json& value);
  static std::optional<bool> booleanOf(const nlohmann::json& value);

 private:
  const nlohmann::json* at(size_t position) const;
  nlohmann::json values_;
};
