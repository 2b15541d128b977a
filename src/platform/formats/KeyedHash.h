#pragma once
// Keyed 64-bit hash (SipHash-2-4). The process key is random per process, so values are
// stable within one run only; the keyed form is for tests and reproducible names.
#include <cstdint>
#include <string_view>

namespace KeyedHash {

struct Key {
  uint64_t k0 = 0;
  uint64_t k1 = 0;
};

uint64_t hash(std::string_view bytes, Key key);
// With the per-process random key.
uint64_t hash(std::string_view bytes);
Key processKey();

}  // namespace KeyedHash
