#pragma once
// "--seam-corr <file> <start> <end> <fade>": the correlation of the two stretches a seam
// crossfade of `fade` seconds blends, and the equal-gain weight that follows. Status 0, 1 when
// the file does not open, 2 for arguments that are not numbers or out of range.
#include <string>
#include <vector>

namespace SeamCorrProbe {
int run(const std::vector<std::string>& arguments);
// 2 × (corr − 0.1) limited to 0 ... 1.
double equalGainWeight(float correlation);
}  // namespace SeamCorrProbe
