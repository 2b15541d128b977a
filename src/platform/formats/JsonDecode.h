#pragma once
// Strict decoding of stored records: a present key of the wrong type fails the whole record
// (DecodeError), a missing or null key keeps the field's default.
#include "platform/files/FileIO.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace JsonDecode {

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using nlohmann::json;

inline void fail(const std::string& key, const char* expected) {
  throw DecodeError("key '" + key + "' is not " + expected);
}

inline void decodeValue(const json& v, const std::string& key, bool& out) {
  if (!v.is_boolean()) fail(key, "a Boolean");
  out = v.get<bool>();
}
inline void decodeValue(const json& v, const std::string& key, std::string& out) {
  if (!v.is_string()) fail(key, "a string");
  out = v.get<std::string>();
}
// Numbers must be finite in the field's own type: a float beyond its range would read as an
// infinity and be written back as null, losing the file.
inline void decodeValue(const json& v, const std::string& key, double& out) {
  if (!v.is_number()) fail(key, "a number");
  double d = v.get<double>();
  if (!std::isfinite(d)) fail(key, "a finite number");
  out = d;
}
inline void decodeValue(const json& v, const std::string& key, float& out) {
  double d = 0;
  decodeValue(v, key, d);
  if (std::fabs(d) > double(std::numeric_limits<float>::max())) fail(key, "within float range");
  out = float(d);
}
// Integers: whole numbers only (5.0 is accepted as 5, 5.5 is not).
inline void decodeValue(const json& v, const std::string& key, int64_t& out) {
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) {
      out = int64_t(d);
      return;
    }
  }
  fail(key, "an integer");
}
inline void decodeValue(const json& v, const std::string& key, int& out) {
  int64_t wide = 0;
  decodeValue(v, key, wide);
  if (wide < INT32_MIN || wide > INT32_MAX) fail(key, "a 32-bit integer");
  out = int(wide);
}
inline void decodeValue(const json& v, const std::string& key, uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<uint64_t>();
    return;
  }
  int64_t wide = 0;
  decodeValue(v, key, wide);
  if (wide < 0) fail(key, "an unsigned integer");
  out = uint64_t(wide);
}
template <class T>
void decodeValue(const json& v, const std::string& key, std::vector<T>& out) {
  if (!v.is_array()) fail(key, "an array");
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& element : v) {
    // Arrays hold no nulls in our records: a null element is a type error.
    T item{};
    if (element.is_null()) fail(key, "an array without null elements");
    decodeValue(element, key, item);
    items.push_back(std::move(item));
  }
  out = std::move(items);
}
template <class T>
void decodeValue(const json& v, const std::string& key, std::map<std::string, T>& out) {
  if (!v.is_object()) fail(key, "an object");
  std::map<std::string, T> items;
  for (auto it = v.begin(); it != v.end(); ++it) {
    T item{};
    if (it.value().is_null()) fail(key, "an object without null values");
    decodeValue(it.value(), key, item);
    items.emplace(it.key(), std::move(item));
  }
  out = std::move(items);
}

// Reads obj[key] into out when present and not null; otherwise out keeps its default.
template <class T>
void read(const json& obj, const std::string& key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return;
  decodeValue(*it, key, out);
}

// Optional field: absent or null gives none.
template <class T>
void read(const json& obj, const std::string& key, std::optional<T>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    out.reset();
    return;
  }
  T value{};
  decodeValue(*it, key, value);
  out = std::move(value);
}

// Required field: absent or null fails.
template <class T>
void require(const json& obj, const std::string& key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) throw DecodeError("key '" + key + "' is missing");
  decodeValue(*it, key, out);
}

inline void requireObject(const json& v) {
  if (!v.is_object()) throw DecodeError("not a JSON object");
}

// True when every number in value is finite (JSON text cannot carry NaN or infinities, and the
// serialiser would write them as null).
template <class Json>
bool allNumbersFinite(const Json& value) {
  if (value.is_number_float()) return std::isfinite(value.template get<double>());
  if (value.is_structured()) {
    for (const auto& element : value) {
      if (!allNumbersFinite(element)) return false;
    }
  }
  return true;
}

// Deepest nesting a reader accepts. Copying, comparing and writing a value recurse once per
// level, so a file nested a hundred thousand deep would overflow the stack.
inline constexpr int maxDepth = 256;

// True when no array or object in text opens more than maxDepth levels deep; brackets inside
// strings do not count. Text that is not JSON may pass: the parser refuses it anyway.
inline bool nestsWithinLimit(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// An ordered value as parsing its written text gives it back, without writing the text (a whole
// session's effect states made that the cost of its encoding): keys in sorted order, integers
// without a sign unsigned, numbers that are not finite null (the serialiser writes them so).
inline json fromOrdered(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::object: {
      json out = json::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = fromOrdered(it.value());
      return out;
    }
    case nlohmann::ordered_json::value_t::array: {
      json out = json::array();
      out.get_ref<json::array_t&>().reserve(value.size());
      for (const auto& element : value) out.push_back(fromOrdered(element));
      return out;
    }
    case nlohmann::ordered_json::value_t::string:
      return value.get_ref<const std::string&>();
    case nlohmann::ordered_json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer: {
      const auto number = value.get<int64_t>();
      return number < 0 ? json(number) : json(uint64_t(number));
    }
    case nlohmann::ordered_json::value_t::number_unsigned:
      return value.get<uint64_t>();
    case nlohmann::ordered_json::value_t::number_float: {
      const double number = value.get<double>();
      return std::isfinite(number) ? json(number) : json(nullptr);
    }
    default:
      return nullptr;
  }
}

// Parses text; none when it is not JSON or nests deeper than maxDepth.
inline std::optional<json> parse(std::string_view text) {
  if (!nestsWithinLimit(text)) return std::nullopt;
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The object a small settings file holds (the user-defaults file, say); an empty object when the
// file is missing, unreadable, not JSON, too deep or not an object.
inline json objectInFile(const std::string& path) {
  auto bytes = FileIO::read(path);
  auto value = bytes ? parse(*bytes) : std::nullopt;
  return value && value->is_object() ? std::move(*value) : json::object();
}

// Keys the top-level object of text holds more than once, each as often as it repeats, in file
// order. The parser keeps the last value of such a key. Text that is not JSON gives none.
inline std::vector<std::string> repeatedTopLevelKeys(std::string_view text) {
  struct Keys : nlohmann::json_sax<json> {
    int depth = 0;
    std::set<std::string> seen;
    std::vector<std::string> repeated;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return ++depth, true; }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override { return ++depth, true; }
    bool end_array() override { return --depth, true; }
    bool key(string_t& k) override {
      if (depth != 1) return true;
      if (!seen.insert(k).second) repeated.push_back(k);
      return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  } keys;
  if (!nestsWithinLimit(text) || !json::sax_parse(text, &keys, json::input_format_t::json, true)) return {};
  return keys.repeated;
}

template <class T>
void write(json& obj, const std::string& key, const std::optional<T>& value) {
  if (value) obj[key] = *value;
}

}  // namespace JsonDecode
