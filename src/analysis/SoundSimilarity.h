#pragma once
// Timbre fingerprint of an audio file (32 single-precision values), the weighted distance of
// two fingerprints and their 128-byte stored form. Pure; the fingerprint reads the file on
// the calling thread.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace SoundSimilarity {

using Fingerprint = std::vector<float>;

constexpr size_t valueCount = 32;
constexpr size_t encodedBytes = valueCount * 4;

// 25 bin indices of a 2048-point FFT bounding 24 mel bands from 40 Hz to min(0.475·r, 16 kHz).
std::array<int, 25> melEdges(double sampleRate);

// The fingerprint of mono samples; fileSeconds is the whole file's duration (value 30).
// None for fewer than 2048 samples or when every analysed frame is near silent.
std::optional<Fingerprint> fingerprintOfSamples(std::span<const float> mono, double sampleRate, double fileSeconds);

// The fingerprint of a file's first 30 seconds; none when it cannot be read or analysed.
std::optional<Fingerprint> fingerprint(const std::string& path);

// 0 for identical fingerprints; +infinity unless both hold exactly 32 values.
float distance(std::span<const float> a, std::span<const float> b);

// 4 bytes per value, little-endian IEEE 754 single precision; empty for an empty list.
std::vector<uint8_t> encode(std::span<const float> values);
// The inverse; none unless exactly 128 bytes.
std::optional<Fingerprint> decode(std::span<const uint8_t> bytes);

}  // namespace SoundSimilarity
