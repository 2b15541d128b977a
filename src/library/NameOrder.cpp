#include "library/NameOrder.h"

namespace NameOrder {

std::string columns() { return "name COLLATE NOCASE, path"; }

std::string terms(bool ascending) {
  const std::string direction = ascending ? " ASC" : " DESC";
  return "name COLLATE NOCASE" + direction + ", path" + direction;
}

std::string beyond(Side side) {
  const std::string op = side == Side::before ? "<" : ">";
  return "(name COLLATE NOCASE " + op + "= ? AND (name COLLATE NOCASE " + op + " ? OR path " + op + " ?))";
}

uint64_t key(std::string_view name, std::string_view path) {
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&](std::string_view bytes) {
    for (char c : bytes) hash = (hash ^ uint8_t(c)) * 1099511628211ull;
  };
  mix(name);
  hash = (hash ^ 0x100) * 1099511628211ull;
  mix(path);
  return hash;
}

}  // namespace NameOrder
