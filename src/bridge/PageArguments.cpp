#include "bridge/PageArguments.h"

#include <cmath>

PageArguments::PageArguments(const nlohmann::json& body) : values_(body.is_array() ? body : nlohmann::json::array()) {}

const nlohmann::json* PageArguments::at(size_t position) const {
  return position < values_.size() ? &values_[position] : nullptr;
}

std::optional<std::string> PageArguments::textOf(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<double> PageArguments::numberOf(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  return std::nullopt;
}

std::optional<bool> PageArguments::booleanOf(const nlohmann::json& value) {
  auto number = numberOf(value);
  if (!number) return std::nullopt;
  return *number != 0;
}

std::optional<std::string> PageArguments::text(size_t position) const {
  auto value = at(position);
  return value ? textOf(*value) : std::nullopt;
}

std::optional<double> PageArguments::number(size_t position) const {
  auto value = at(position);
  return value ? numberOf(*value) : std::nullopt;
}

std::optional<int64_t> PageArguments::integer(size_t position) const {
  auto value = number(position);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  double whole = std::trunc(*value);
  // 2^63 itself does not fit.
  if (whole >= 9223372036854775808.0 || whole < -9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(whole);
}

std::optional<bool> PageArguments::boolean(size_t position) const {
  auto value = at(position);
  return value ? booleanOf(*value) : std::nullopt;
}

std::optional<nlohmann::json> PageArguments::object(size_t position) const {
  auto value = at(position);
  if (!value || !value->is_object()) return std::nullopt;
  return *value;
}

std::optional<std::vector<std::string>> PageArguments::texts(size_t position) const {
  auto value = at(position);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : *value) {
    auto text = textOf(element);
    if (!text) return std::nullopt;
    out.push_back(*text);
  }
  return out;
}

std::optional<std::vector<double>> PageArguments::numbers(size_t position) const {
  auto value = at(position);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<double> out;
  for (const auto& element : *value) {
    auto number = numberOf(element);
    if (!number) return std::nullopt;
    out.push_back(*number);
  }
  return out;
}

std::optional<std::vector<nlohmann::json>> PageArguments::objects(size_t position) const {
  auto value = at(position);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<nlohmann::json> out;
  for (const auto& element : *value) {
    if (!element.is_object()) return std::nullopt;
    out.push_back(element);
  }
  return out;
}
