#include "platform/formats/PathText.h"

#include "platform/formats/PathTextJson.h"

#include <algorithm>
#include <cstdint>

namespace PathText {
namespace {

bool continuation(const std::string& s, size_t i, uint8_t low = 0x80, uint8_t high = 0xBF) {
  if (i >= s.size()) return false;
  auto c = static_cast<uint8_t>(s[i]);
  return c >= low && c <= high;
}

// Length of the valid UTF-8 sequence at i (no overlong forms, surrogates or code points past
// U+10FFFF), or 0.
size_t sequenceLength(const std::string& s, size_t i) {
  auto c = static_cast<uint8_t>(s[i]);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return continuation(s, i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    uint8_t low = c == 0xE0 ? 0xA0 : 0x80;
    uint8_t high = c == 0xED ? 0x9F : 0xBF;
    return continuation(s, i + 1, low, high) && continuation(s, i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    uint8_t low = c == 0xF0 ? 0x90 : 0x80;
    uint8_t high = c == 0xF4 ? 0x8F : 0xBF;
    return continuation(s, i + 1, low, high) && continuation(s, i + 2) && continuation(s, i + 3) ? 4 : 0;
  }
  return 0;
}

bool isUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = sequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string textToJson(const std::string& text) { return isUtf8(text) ? text : toJson(text); }

}  // namespace

std::string toJson(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    if (bytes[i] == '\0') {
      out.append(2, '\0');
      ++i;
      continue;
    }
    size_t n = sequenceLength(bytes, i);
    if (n > 0) {
      out.append(bytes, i, n);
      i += n;
      continue;
    }
    auto b = static_cast<uint8_t>(bytes[i++]);
    out += '\0';
    out += char(0xC0 | (b >> 6));
    out += char(0x80 | (b & 0x3F));
  }
  return out;
}

std::optional<std::string> fromJson(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\0') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\0') {
      out += '\0';
      ++i;
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    auto lead = static_cast<uint8_t>(text[i + 1]);
    if ((lead != 0xC2 && lead != 0xC3) || !continuation(text, i + 2)) return std::nullopt;
    out += char(((lead & 0x03) << 6) | (static_cast<uint8_t>(text[i + 2]) & 0x3F));
    i += 2;
  }
  return out;
}

bool allTextsUtf8(const nlohmann::json& value) {
  if (value.is_string()) return isUtf8(value.get_ref<const std::string&>());
  if (value.is_array()) return std::all_of(value.begin(), value.end(), [](const auto& e) { return allTextsUtf8(e); });
  if (value.is_object())
    for (const auto& [key, element] : value.items())
      if (!isUtf8(key) || !allTextsUtf8(element)) return false;
  return true;
}

nlohmann::json toJsonTexts(const nlohmann::json& value) {
  if (value.is_string()) return textToJson(value.get_ref<const std::string&>());
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : value) out.push_back(toJsonTexts(element));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, element] : value.items()) out[textToJson(key)] = toJsonTexts(element);
    return out;
  }
  return value;
}

}  // namespace PathText
