#pragma once
// Which file the mix plays for a clip: its source, or a copy with the clip's fade curve (or its
// fade-in and fade-out) baked in. Never fails; any thread.
#include "audio/CurveEvaluation.h"
#include "compose/MixTrack.h"

#include <optional>
#include <string>
#include <vector>

namespace MixCurveBaker {
std::string sourceURL(const MixTrack& track);
// The curve made from the clip's fade-in and fade-out at the edges of its trimmed part, sorted
// stably by time; none without fades.
std::optional<std::vector<CurvePoint>> materializedFadePoints(const MixTrack& track);
}
