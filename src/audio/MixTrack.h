#pragma once
// One clip of the mix or of a soundstack: the fields the curve baking reads.
#include <optional>
#include <string>
#include <vector>

struct MixTrack {
  std::string path;          // absolute path of the clip's source file
  double trimStart = 0;      // seconds in the source
  double trimEnd = 0;        // seconds in the source
  std::optional<std::vector<double>> fadeCurve;  // flat time, gain, time, gain, ... in source time
  double fadeInSeconds = 0;  // 0 or less: no fade
  double fadeOutSeconds = 0;
};
