#pragma once
// "--transient-test": snapping to the kicks, snares and a lone hi-hat of a synthetic drum beat
// with known hit times.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace TransientTest {

// The 4-second 48 kHz beat; noise from a generator with the given seed.
std::vector<float> beat(unsigned seed);

// Whether a found time counts as a hit of the true time h: h − 3 ms ≤ u ≤ h + 1 ms.
bool isHit(double found, double truth);

// Writes the beat and runs every check through `finder`; prints the lines and the verdict.
using Finder = std::function<std::optional<double>(const std::string& path, double seconds, double sensitivity)>;
bool run(const Finder& finder);
bool run();

}  // namespace TransientTest
