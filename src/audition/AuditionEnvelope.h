#pragma once
// The audition's volume and effect envelopes: fade shapes, the volume at a play position, curves
// from the page's flat point lists, the effect mode and its wet target. Pure functions.
#include "audio/CurveEvaluation.h"

#include <optional>
#include <string>
#include <vector>

namespace AuditionEnvelope {

// g(u, s): linear for |s| < 0.0001, 1 − (1 − u)^(1 + 3s) for s > 0, u^(1 − 3s) for s < 0.
double fadeShape(double u, double shape);

struct Fades {
  double inSeconds = 0;
  double outSeconds = 0;
  double inShape = -0.35;
  double outShape = -0.35;
};

// Fade lengths raised to 0 (not a number counts as 0), shapes clamped to -1 ... 1.
Fades sanitized(double inSeconds, double outSeconds, double inShape, double outShape);

// The engine player's volume at play position p, clamped to 0 ... 1. curveValue: the volume
// curve's value at p when a curve of at least two points is set (the fades are then ignored).
// [start, end) are the selection, trim or whole-source bounds.
float volume(float baseVolume, std::optional<double> curveValue, const Fades& fades, double p, double start,
             double end);

// Pairs from [t0, v0, t1, v1, ...]: none for no list or fewer than 4 numbers; v clamped to
// 0 ... 1; a trailing odd number ignored; stable sort by t.
std::optional<std::vector<CurvePoint>> curveFromFlatPoints(const std::optional<std::vector<double>>& flat);

enum class FXMode { off, insert, fade };
// Exact, case-sensitive: "off", "insert", "fade".
std::optional<FXMode> fxModeFromText(const std::string& text);
std::string fxModeText(FXMode mode);

// off → 0, insert → 1, fade → the curve's value when one of at least two points is set, else level.
double wetTarget(FXMode mode, double level, std::optional<double> curveValue);

}  // namespace AuditionEnvelope
