#include "bridge/PageArguments.h"

#include "platform/formats/PathText.h"

#include <cmath>

PageArguments::PageArguments(const nlohmann::json& body, std::shared_ptr<const PreparedCall> prepared)
    : values_(body.is_array() ? &body : &kept_), prepared_(std::move(prepared)) {}

PageArguments::PageArguments(nlohmann::json&& body)
    : kept_(body.is_array() ? std::move(body) : nlohmann::json::array()), values_(&kept_) {}

const nlohmann::json* PageArguments::at(size_t position) const {
  return position < values_->size() ? &(*values_)[position] : nullptr;
}

namespace {

// The bytes counted so far; stops adding once past the bound.
void addSize(const nlohmann::json& value, size_t bound, size_t& bytes) {
  if (bytes > bound) return;
  if (value.is_string()) {
    bytes += value.get_ref<const std::string&>().size() + 2;
  } else if (value.is_object()) {
    for (const auto& [key, element] : value.items()) {
      bytes += key.size() + 4;
      addSize(element, bound, bytes);
      if (bytes > bound) return;
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      bytes += 1;
      addSize(element, bound, bytes);
      if (bytes > bound) return;
    }
  } else {
    bytes += 8;
  }
}

}  // namespace

bool PageArguments::isTooLarge(const nlohmann::json& value, size_t maxBytes) {
  size_t bytes = 0;
  addSize(value, maxBytes, bytes);
  return bytes > maxBytes;
}

std::optional<std::string> PageArguments::textOf(const nlohmann::json& value, size_t maxBytes) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() > maxBytes) throw Refused("Text too long");
  // Paths reach the page in the escape form of bytes that are not UTF-8; every text comes back
  // as its bytes (ordinary text is unchanged), and a malformed escape counts as missing.
  return PathText::fromJson(text);
}

std::optional<std::string> PageArguments::plainTextOf(const nlohmann::json& value, size_t maxBytes) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() > maxBytes) throw Refused("Text too long");
  return text;
}

const nlohmann::json* PageArguments::listOf(const nlohmann::json& value, size_t maxLength) {
  if (!value.is_array()) return nullptr;
  if (value.size() > maxLength) throw Refused("List too long");
  return &value;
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

namespace {

const std::string& checkedPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw PageArguments::Refused("A path can't hold a NUL character");
  return path;
}

}  // namespace

std::optional<std::string> PageArguments::path(size_t position) const {
  auto value = text(position);
  if (value) checkedPath(*value);
  return value;
}

std::optional<std::vector<std::string>> PageArguments::paths(size_t position, size_t maxLength) const {
  auto values = texts(position, maxLength);
  if (values)
    for (const auto& value : *values) checkedPath(value);
  return values;
}

std::optional<std::string> PageArguments::name(size_t position) const {
  auto value = at(position);
  if (!value || !value->is_string()) return std::nullopt;
  auto typed = textOf(*value);
  if (!typed) throw Refused("The name can't be read");
  return typed;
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

std::optional<std::vector<std::string>> PageArguments::texts(size_t position, size_t maxLength) const {
  auto value = at(position);
  if (!value || !listOf(*value, maxLength)) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : *value) {
    auto text = textOf(element);
    if (!text) return std::nullopt;
    out.push_back(*text);
  }
  return out;
}

std::optional<std::vector<double>> PageArguments::numbers(size_t position, size_t maxLength) const {
  auto value = at(position);
  if (!value || !listOf(*value, maxLength)) return std::nullopt;
  std::vector<double> out;
  for (const auto& element : *value) {
    auto number = numberOf(element);
    if (!number) return std::nullopt;
    out.push_back(*number);
  }
  return out;
}

std::optional<std::vector<nlohmann::json>> PageArguments::objects(size_t position, size_t maxLength) const {
  const auto* list = objectList(position, maxLength);
  if (!list) return std::nullopt;
  return std::vector<nlohmann::json>(list->begin(), list->end());
}

const nlohmann::json* PageArguments::objectList(size_t position, size_t maxLength) const {
  auto value = at(position);
  if (!value || !listOf(*value, maxLength)) return nullptr;
  for (const auto& element : *value)
    if (!element.is_object()) return nullptr;
  return value;
}
