#include "audio/CurveEvaluation.h"

#include <cstddef>

namespace CurveEvaluation {

double evaluateCurve(const std::vector<CurvePoint>& p, double x) {
  if (p.empty()) return 1.0;
  if (x <= p.front().t) return p.front().v;
  if (x >= p.back().t) return p.back().v;
  for (size_t i = 1; i < p.size(); ++i) {
    if (x <= p[i].t) {
      const double span = p[i].t - p[i - 1].t;
      if (span <= 0) return p[i].v;
      return p[i - 1].v + (x - p[i - 1].t) / span * (p[i].v - p[i - 1].v);
    }
  }
  return p.back().v;
}

}  // namespace CurveEvaluation
