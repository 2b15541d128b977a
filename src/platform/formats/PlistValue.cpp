#include "platform/formats/PlistValue.h"

PlistValue PlistValue::makeBoolean(bool v) {
  PlistValue p;
  p.kind = Kind::boolean;
  p.boolean = v;
  return p;
}
PlistValue PlistValue::makeInteger(int64_t v) {
  PlistValue p;
  p.kind = Kind::integer;
  p.integer = v;
  return p;
}
PlistValue PlistValue::makeReal(double v) {
  PlistValue p;
  p.kind = Kind::real;
  p.real = v;
  return p;
}
PlistValue PlistValue::makeString(std::string v) {
  PlistValue p;
  p.kind = Kind::string;
  p.text = std::move(v);
  return p;
}
PlistValue PlistValue::makeData(std::string bytes) {
  PlistValue p;
  p.kind = Kind::data;
  p.text = std::move(bytes);
  return p;
}
PlistValue PlistValue::makeArray(std::vector<PlistValue> v) {
  PlistValue p;
  p.kind = Kind::array;
  p.items = std::move(v);
  return p;
}
PlistValue PlistValue::makeDictionary() { return PlistValue{}; }
PlistValue PlistValue::makeInvalid() {
  PlistValue p;
  p.kind = Kind::invalid;
  return p;
}

const PlistValue* PlistValue::find(const std::string& key) const {
  if (kind != Kind::dictionary) return nullptr;
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return &items[i];
  return nullptr;
}

void PlistValue::set(const std::string& key, PlistValue value) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) {
      items[i] = std::move(value);
      return;
    }
  }
  keys.push_back(key);
  items.push_back(std::move(value));
}

bool PlistValue::isValid() const {
  if (kind == Kind::invalid) return false;
  for (const auto& item : items)
    if (!item.isValid()) return false;
  return true;
}

bool PlistValue::operator==(const PlistValue& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::boolean:
      return boolean == o.boolean;
    case Kind::integer:
      return integer == o.integer;
    case Kind::real:
    case Kind::date:
      return real == o.real;
    case Kind::string:
    case Kind::data:
      return text == o.text;
    case Kind::array:
      return items == o.items;
    case Kind::dictionary:
      return keys == o.keys && items == o.items;
    case Kind::invalid:
      return true;
  }
  return false;
}
