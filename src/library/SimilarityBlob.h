#pragma once
// The stored form of a similarity fingerprint: each value a 4-byte little-endian IEEE 754
// float, in order, nothing before or after. Only 128-byte blobs (32 values) are fingerprints.
#include <cstdint>
#include <optional>
#include <vector>

namespace SimilarityBlob {

inline constexpr size_t fingerprintBytes = 128;

std::vector<uint8_t> encode(const std::vector<float>& values);
// None unless the blob is exactly 128 bytes.
std::optional<std::vector<float>> decodeFingerprint(const std::vector<uint8_t>& bytes);

}  // namespace SimilarityBlob
