#include "audition/AuditionEnvelope.h"

#include <algorithm>
#include <cmath>

namespace AuditionEnvelope {

double fadeShape(double u, double s) {
  if (std::fabs(s) < 0.0001) return u;
  if (s > 0) return 1 - std::pow(1 - u, 1 + 3 * s);
  return std::pow(u, 1 - 3 * s);
}

Fades sanitized(double inSeconds, double outSeconds, double inShape, double outShape) {
  auto length = [](double v) { return std::isnan(v) || v < 0 ? 0.0 : v; };
  auto shape = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, -1.0, 1.0); };
  return {length(inSeconds), length(outSeconds), shape(inShape), shape(outShape)};
}

float volume(float baseVolume, std::optional<double> curveValue, const Fades& fades, double p, double start,
             double end) {
  float v = baseVolume;
  if (curveValue) {
    v = float(baseVolume * *curveValue);
  } else if ((fades.inSeconds > 0 || fades.outSeconds > 0) && start < end) {
    double gain = 1;
    if (fades.inSeconds > 0 && p - start < fades.inSeconds) {
      gain = std::min(fadeShape(std::clamp((p - start) / fades.inSeconds, 0.0, 1.0), fades.inShape), 1.0);
    }
    if (fades.outSeconds > 0 && end - p < fades.outSeconds) {
      gain = std::min(gain, fadeShape(std::clamp((end - p) / fades.outSeconds, 0.0, 1.0), fades.outShape));
    }
    v = float(baseVolume * gain);
  }
  if (std::isnan(v)) return 0;
  return std::clamp(v, 0.0f, 1.0f);
}

std::optional<std::vector<CurvePoint>> curveFromFlatPoints(const std::optional<std::vector<double>>& flat) {
  if (!flat || flat->size() < 4) return std::nullopt;
  std::vector<CurvePoint> points;
  for (size_t i = 0; i + 1 < flat->size(); i += 2) {
    double v = (*flat)[i + 1];
    points.push_back({(*flat)[i], std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0)});
  }
  std::stable_sort(points.begin(), points.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.t < b.t; });
  return points;
}

std::optional<FXMode> fxModeFromText(const std::string& text) {
  if (text == "off") return FXMode::off;
  if (text == "insert") return FXMode::insert;
  if (text == "fade") return FXMode::fade;
  return std::nullopt;
}

std::string fxModeText(FXMode mode) {
  switch (mode) {
    case FXMode::off:
      return "off";
    case FXMode::insert:
      return "insert";
    case FXMode::fade:
      return "fade";
  }
  return "off";
}

double wetTarget(FXMode mode, double level, std::optional<double> curveValue) {
  switch (mode) {
    case FXMode::off:
      return 0;
    case FXMode::insert:
      return 1;
    case FXMode::fade:
      return curveValue ? *curveValue : level;
  }
  return 0;
}

}  // namespace AuditionEnvelope
