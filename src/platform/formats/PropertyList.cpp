#include "platform/formats/PropertyList.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace PropertyList {
namespace {

plist_t toNode(const PlistValue& v) {
  switch (v.kind) {
    case PlistValue::Kind::boolean:
      return plist_new_bool(v.boolean ? 1 : 0);
    // libplist 2.2 has no signed writer; the binary writer stores 8-byte integers, so a
    // negative value survives as its two's complement bits.
    case PlistValue::Kind::integer:
      return plist_new_uint(uint64_t(v.integer));
    case PlistValue::Kind::real:
      return plist_new_real(v.real);
    case PlistValue::Kind::string:
      return plist_new_string(v.text.c_str());
    case PlistValue::Kind::data:
      return plist_new_data(v.text.data(), v.text.size());
    case PlistValue::Kind::date: {
      double whole = 0;
      double frac = std::modf(v.real, &whole);
      return plist_new_date(int32_t(whole), int32_t(frac * 1e6));
    }
    case PlistValue::Kind::array: {
      plist_t a = plist_new_array();
      for (const auto& item : v.items) plist_array_append_item(a, toNode(item));
      return a;
    }
    case PlistValue::Kind::dictionary: {
      plist_t d = plist_new_dict();
      for (size_t i = 0; i < v.keys.size(); ++i) plist_dict_set_item(d, v.keys[i].c_str(), toNode(v.items[i]));
      return d;
    }
    case PlistValue::Kind::invalid:
      break;
  }
  return nullptr;
}

PlistValue fromNode(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return PlistValue::makeBoolean(b != 0);
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return PlistValue::makeInteger(int64_t(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return PlistValue::makeReal(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      char* s = nullptr;
      if (plist_get_node_type(node) == PLIST_KEY)
        plist_get_key_val(node, &s);
      else
        plist_get_string_val(node, &s);
      PlistValue v = PlistValue::makeString(s ? s : "");
      std::free(s);
      return v;
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      PlistValue v = PlistValue::makeData(std::string(bytes ? bytes : "", size_t(length)));
      std::free(bytes);
      return v;
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      PlistValue v;
      v.kind = PlistValue::Kind::date;
      v.real = double(sec) + double(usec) / 1e6;
      return v;
    }
    case PLIST_ARRAY: {
      PlistValue v = PlistValue::makeArray();
      uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i) v.items.push_back(fromNode(plist_array_get_item(node, i)));
      return v;
    }
    case PLIST_DICT: {
      PlistValue v = PlistValue::makeDictionary();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      while (true) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (!item) {
          std::free(key);
          break;
        }
        v.keys.push_back(key ? key : "");
        v.items.push_back(fromNode(item));
        std::free(key);
      }
      std::free(it);
      return v;
    }
    default:
      break;
  }
  return PlistValue::makeInvalid();
}

}  // namespace

std::optional<std::string> writeBinary(const PlistValue& value) {
  if (!value.isValid()) return std::nullopt;
  plist_t root = toNode(value);
  if (!root) return std::nullopt;
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  plist_free(root);
  if (!bytes) return std::nullopt;
  std::string out(bytes, length);
  plist_to_bin_free(bytes);
  return out;
}

std::optional<PlistValue> read(const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  plist_t root = nullptr;
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "bplist00", 8) == 0)
    plist_from_bin(bytes.data(), uint32_t(bytes.size()), &root);
  else
    plist_from_xml(bytes.data(), uint32_t(bytes.size()), &root);
  if (!root) return std::nullopt;
  PlistValue v = fromNode(root);
  plist_free(root);
  if (!v.isValid()) return std::nullopt;
  return v;
}

}  // namespace PropertyList
