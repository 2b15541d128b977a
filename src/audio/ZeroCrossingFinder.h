#pragma once
// The quietest frame near a time: every frame in the window is rated by its largest absolute
// sample over all channels and the first frame with the smallest rating wins (not necessarily
// a sign change). Any thread.
#include <optional>
#include <string>

namespace ZeroCrossingFinder {
// Seconds of the quietest frame in [t - window, t + window) (t raised to 0, the window kept
// inside the file); none when the file cannot be opened or read, or the window is empty.
std::optional<double> nearestZeroCrossing(const std::string& path, double nearSeconds, double windowSeconds);
}  // namespace ZeroCrossingFinder
