#pragma once
// "--transport-probe <wav>": plays the file through an audition player, makes eleven transport
// gestures while the main loop turns, captures the main mixer's output and rates the largest
// sample step around each gesture against steady playback. Status 0 when every gesture stays
// under 3 × the baseline and something was heard, 1 otherwise, 2 for usage.
// TAMBRELIX_PROBE_BUFFER sets the engine's buffer frames for the run.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TransportProbe {
int run(const std::vector<std::string>& arguments);
// Trimmed unsigned 32-bit decimal (a leading "+" allowed); none for empty, 0 or anything else.
std::optional<uint32_t> parseBufferFrames(const std::optional<std::string>& value);
// Largest |x[i] − x[i−1]| for i in [max(lo, 1), min(hi, size)); 0 when empty.
float maxStep(const std::vector<float>& x, int64_t lo, int64_t hi);
// "PASS" below 3, "RAJALLA" below 8, else "NAPSUU".
std::string ratioWord(double ratio);
}  // namespace TransportProbe
