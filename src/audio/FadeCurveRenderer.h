#pragma once
// Copies of a file with a drawn volume curve multiplied in (attenuation only), and the curve
// of a forward-then-backward pass. Any thread; every render writes its own new file.
#include "audio/CurveEvaluation.h"
#include "platform/media/RenderFailure.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace FadeCurveRenderer {

// "<stem>_curve_<6 hex>.wav" in "TAMBRELIX-FadeCurves". Throws RenderFailure ("Curve needs at
// least two points", "Source has no readable audio") or AudioFileError.
std::string renderCurve(const std::string& path, const std::vector<CurvePoint>& points);
// The same for the part of the source from frame int64_t(rate * startSeconds) to endSeconds (and
// one frame more, within the file); curve times stay in the source's time. A copy of the whole
// source would cost its whole length for a clip of a second.
std::string renderCurveRange(const std::string& path, const std::vector<CurvePoint>& points, double startSeconds,
                             double endSeconds);
// The source frame a range copy starts at.
int64_t rangeStartFrame(double startSeconds, double rate);
// The points, then the same points reversed with t replaced by 2L - t.
std::vector<CurvePoint> mirroredForPingPong(const std::vector<CurvePoint>& points, double regionLength);

}  // namespace FadeCurveRenderer
