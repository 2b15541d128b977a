#pragma once
// "--loop-arm-probe <wav> <start> <end>": for the ping-pong and the seamless loop, seven ways of
// reaching an armed loop region; each passes when the play head then cycles inside the region.
// Status 0 all pass, 1 a failure or an unreadable file, 2 usage.
#include <string>
#include <vector>

namespace LoopArmProbe {
int run(const std::vector<std::string>& arguments);
// Length of the measured pump: max(3 × (end − start) + 1, 2.4) seconds.
double measureSeconds(double start, double end);
}  // namespace LoopArmProbe
