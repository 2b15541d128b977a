#include "audition/AuditionRules.h"

#include <algorithm>
#include <cmath>

namespace AuditionRules {

using Kind = LoopMode::Kind;

std::optional<double> stopPosition(const LoopMode& mode, std::optional<double> selectionEnd,
                                   std::optional<double> trimEnd) {
  if (mode.kind != Kind::off) return std::nullopt;
  return selectionEnd ? selectionEnd : trimEnd;
}

double sourceDuration(const LoopMode& mode, double fullDuration, std::optional<double> playerDuration) {
  if (mode.hasRegion()) return fullDuration;
  return playerDuration.value_or(0);
}

double position(const LoopMode& mode, double t, double prefixSeconds, double seamlessEffectiveStart) {
  switch (mode.kind) {
    case Kind::reverseRegion: {
      double length = mode.end - mode.start;
      return t < length ? mode.start + t : mode.end - (t - length);
    }
    case Kind::seamlessRegion:
      return seamlessEffectiveStart + t - prefixSeconds;
    default:
      return t;
  }
}

SeekPlan seek(const LoopMode& mode, double x, std::optional<double> prefixSeconds, double seamlessEffectiveStart) {
  constexpr double margin = 0.05;
  SeekPlan plan;
  switch (mode.kind) {
    case Kind::reverseRegion:
      if (mode.start <= x && x <= mode.end) {
        if (prefixSeconds) plan.target = std::max(x - mode.start, 0.0);
      } else {
        plan.leaveLoop = true;
      }
      return plan;
    case Kind::seamlessRegion: {
      double length = std::max(mode.end - mode.start, 0.0);
      if (prefixSeconds && *prefixSeconds > 0) {
        double p = *prefixSeconds;
        if (0 <= x && x <= mode.end + margin) {
          plan.target = std::min(length + p, std::max(p + x - seamlessEffectiveStart, 0.0));
        } else {
          plan.leaveLoop = true;
        }
        return plan;
      }
      if (mode.start - margin <= x && x <= mode.end + margin) {
        if (prefixSeconds) plan.target = std::min(length, std::max(x - seamlessEffectiveStart, 0.0));
      } else {
        plan.leaveLoop = true;
      }
      return plan;
    }
    default:
      if (prefixSeconds) plan.target = std::max(x, 0.0);
      return plan;
  }
}

double transitionTarget(const LoopMode& mode, double x, double prefixSeconds) {
  if (!mode.hasRegion()) return std::max(x, 0.0);
  double r = std::min(std::max(mode.end - mode.start, 0.0), std::max(x - mode.start, 0.0));
  if (mode.kind == Kind::seamlessRegion && prefixSeconds > 0) {
    r = std::min(mode.start + r, x) + prefixSeconds - mode.start;
  }
  return r;
}

std::optional<Region> resolveLoopRegion(std::optional<double> start, std::optional<double> end, bool reverse,
                                        bool mirror, std::optional<double> sourceDuration) {
  auto fill = [&] {
    if (start && end) return;
    if (sourceDuration && *sourceDuration > 0.01) {
      start = 0.0;
      end = *sourceDuration;
    }
  };
  if (reverse) fill();
  if (mirror) fill();
  if (!start || !end || !(*end - *start > 0.01)) return std::nullopt;
  return Region{*start, *end};
}

std::optional<Region> validPair(std::optional<double> start, std::optional<double> end) {
  if (!start || !end || !(*end - *start > 0.01)) return std::nullopt;
  return Region{*start, *end};
}

bool armEngages(const Region& armed, double position) { return armed.first <= position && position <= armed.second; }

double loopCrossfadeSeconds(double start, double end, const CrossfadeInputs& inputs) {
  double length = std::max(end - start, 0.0);
  if (inputs.overrideSeconds) return std::max(std::min(length, *inputs.overrideSeconds), 0.0);
  if (inputs.mirror) return std::min(0.25 * length, 1.0);
  double result = std::min(0.125 * length, std::max(inputs.autoFadeSeconds, 0.0));
  if (inputs.regionStartsOnHit && inputs.regionStartsOnHit()) return result;
  if (inputs.levelStepDb && std::fabs(inputs.levelStepDb()) > 1.5) {
    result = std::max(result, std::min(length / 6, 0.4));
  }
  return result;
}

}  // namespace AuditionRules
