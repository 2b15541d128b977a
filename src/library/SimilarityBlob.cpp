/*
 * Converts between floats and bytes by shifting, so that the stored form does not depend on the
 * machine's byte order.
 */
#include "library/SimilarityBlob.h"

#include <cstring>

namespace SimilarityBlob {

// Takes a list of any length, though just 32 values can be decoded again.
std::vector<uint8_t> encode(const std::vector<float>& values) {
  std::vector<uint8_t> bytes;
  bytes.reserve(values.size() * 4);
  for (float value : values) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    // Lowest byte first: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(uint8_t(bits >> shift));
  }
  return bytes;
}

std::optional<std::vector<float>> decodeFingerprint(const std::vector<uint8_t>& bytes) {
  if (bytes.size() != fingerprintBytes) return std::nullopt;
  std::vector<float> values(bytes.size() / 4);
  for (size_t i = 0; i < values.size(); ++i) {
    uint32_t bits = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
                    uint32_t(bytes[4 * i + 3]) << 24;
    std::memcpy(&values[i], &bits, 4);
  }
  return values;
}

}  // namespace SimilarityBlob
