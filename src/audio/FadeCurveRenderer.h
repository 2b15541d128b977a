#pragma once
// Copies of a file with a drawn volume curve multiplied in (attenuation only), and the curve
// of a forward-then-backward pass. Any thread; every render writes its own new file.
#include "audio/CurveEvaluation.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace FadeCurveRenderer {

struct RenderError : std::runtime_error {
  using std::runtime_error::runtime_error;
  std::string message() const { return what(); }
};

// "<stem>_curve_<6 hex>.wav" in "TAMBRELIX-FadeCurves". Throws RenderError ("Curve needs at
// least two points", "Source has no readable audio") or AudioFileError.
std::string renderCurve(const std::string& path, const std::vector<CurvePoint>& points);
// The points, then the same points reversed with t replaced by 2L - t.
std::vector<CurvePoint> mirroredForPingPong(const std::vector<CurvePoint>& points, double regionLength);

}  // namespace FadeCurveRenderer
