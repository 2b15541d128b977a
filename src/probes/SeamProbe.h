#pragma once
// "--seam-probe <wav> <start> <end> <fade> <mirror 0|1>": renders a seamless loop and measures
// its wrap: the sample jump, the level step, 30 ms RMS windows around it and the largest sample
// jump near it. Measurements only; status 0, or 1 when the render or its reading fails.
#include <string>
#include <vector>

namespace SeamProbe {
int run(const std::vector<std::string>& arguments);
// Prints the measurement lines of a rendered loop; throws on open or read errors.
void analyze(const std::string& path);
}  // namespace SeamProbe
