#pragma once
// The one piecewise-linear rule for drawn curves (volume, effect level, parameter automation),
// so that what is heard and what is rendered agree. The audition player's static
// evaluateCurve forwards here. Pure; any thread.
#include <vector>

struct CurvePoint {
  double t = 0;  // seconds
  double v = 0;
  bool operator==(const CurvePoint&) const = default;
};

namespace CurveEvaluation {
// No points: 1. Before the first point its value, after the last the last value; between two
// points the straight line, or the later value where two points share a time.
double evaluateCurve(const std::vector<CurvePoint>& points, double x);
}  // namespace CurveEvaluation
