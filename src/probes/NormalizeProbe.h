#pragma once
// "--normalize-probe <wav>": the normalize gain of a file toward -1 dBFS (at most 24 dB of
// boost), a gain-scaled copy capped at the ceiling, and the result's peak with a ceiling verdict.
// Always exits 0; the verdict is in the output. Main thread.
#include <string>
#include <vector>

namespace NormalizeProbe {

int run(const std::vector<std::string>& arguments);

// The gain in dB the probe applies for a sample peak: toward the target, boost capped at 24 dB,
// 0 at or below the silence floor.
double gainDb(float peak);

}  // namespace NormalizeProbe
