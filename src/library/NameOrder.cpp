#include "library/NameOrder.h"

#include <cstring>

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
  // Eight bytes at a time: every row of a big library is hashed as its texts are read.
  uint64_t hash = 0x9E3779B97F4A7C15ull;
  auto mix = [&](std::string_view bytes) {
    size_t i = 0;
    uint64_t word = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
      std::memcpy(&word, bytes.data() + i, 8);
      hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
      hash ^= hash >> 32;
    }
    word = 0;
    // A NULL column reads as no bytes at no address.
    if (i < bytes.size()) std::memcpy(&word, bytes.data() + i, bytes.size() - i);
    // The length ends each part, so that no bytes move from one part to the other unseen.
    hash = (hash ^ word ^ (uint64_t(bytes.size()) << 56)) * 0xC4CEB9FE1A85EC53ull;
    hash ^= hash >> 29;
  };
  mix(name);
  mix(path);
  return hash;
}

}  // namespace NameOrder
