#pragma once
// "--loop-step-probe <file> <start> <end>": the level step across a loop region's seam, whether
// the region starts on a hit, and the seam crossfade that follows before and now. Status 0,
// 2 for arguments that are not numbers or not a region.
#include <string>
#include <vector>

namespace LoopStepProbe {
int run(const std::vector<std::string>& arguments);
struct SeamLengths {
  double beforeMs, nowMs;
};
// Earlier rule: a level step over 1.5 dB gets min(L / 6, 0.4) s, else 1 ms; now a region that
// starts on a hit keeps 1 ms.
SeamLengths seamLengths(double stepDb, bool onHit, double start, double end);
}  // namespace LoopStepProbe
