#pragma once
// Which file the mix plays for a clip: its source, or a copy with the clip's fade curve (or its
// fade-in and fade-out) baked in. Never fails; any thread.
#include "audio/CurveEvaluation.h"
#include "compose/MixTrack.h"

#include <optional>
#include <string>
#include <vector>

namespace MixCurveBaker {
// The clip's source, or a copy of only its trimmed range (from frame int64_t(rate * trimStart))
// with the curve baked in.
std::string sourceURL(const MixTrack& track);
// The frame of the file sourceURL gave that holds the source's frame sourceFrame.
int64_t frameInFile(const MixTrack& track, const std::string& file, double rate, int64_t sourceFrame);
// The curve made from the clip's fade-in and fade-out at the edges of its trimmed part, sorted
// stably by time; none without fades.
std::optional<std::vector<CurvePoint>> materializedFadePoints(const MixTrack& track);
}  // namespace MixCurveBaker
