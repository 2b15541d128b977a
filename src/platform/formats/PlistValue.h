#pragma once
// A property-list value tree (dictionaries, arrays, text, numbers, booleans, dates, data), the
// form in which plug-ins hand over their full state. `invalid` stands for a value that has no
// property-list form.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct PlistValue {
  enum class Kind { boolean, integer, real, string, data, date, array, dictionary, invalid };

  Kind kind = Kind::dictionary;
  bool boolean = false;
  int64_t integer = 0;
  double real = 0;                // also a date: seconds since 2001-01-01
  std::string text;               // string, or the bytes of data
  std::vector<PlistValue> items;  // array elements, or dictionary values
  std::vector<std::string> keys;  // dictionary keys, parallel to items

  static PlistValue makeBoolean(bool v);
  static PlistValue makeInteger(int64_t v);
  static PlistValue makeReal(double v);
  static PlistValue makeString(std::string v);
  static PlistValue makeData(std::string bytes);
  static PlistValue makeArray(std::vector<PlistValue> v = {});
  static PlistValue makeDictionary();
  static PlistValue makeInvalid();

  // Dictionary access: the value under a key, or none.
  const PlistValue* find(const std::string& key) const;
  // Sets or replaces the value under a key (keeps insertion order).
  void set(const std::string& key, PlistValue value);
  // True when the whole tree has a property-list form.
  bool isValid() const;

  bool operator==(const PlistValue& other) const;
};
