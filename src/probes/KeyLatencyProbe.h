#pragma once
// "--key-latency-probe <file> [--noise-db <dB>]": how fast the live key settles, with the
// earlier full-window method ("vanha") beside the running analyser ("uusi").
#include <span>
#include <string>
#include <vector>

namespace KeyLatencyProbe {
int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all);
// One simulation over a mono signal; the printed result text (with its continuation line).
std::string simulate(std::span<const float> mono, double sampleRate, bool runningMethod);
}  // namespace KeyLatencyProbe
