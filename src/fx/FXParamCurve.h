#pragma once
// One parameter automation curve: normalised values over a sound's own timeline for one
// parameter of the plug-in at a chain position. Value record, any thread.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

class PluginInstance;

struct FXParamCurve {
  int slot = 0;
  std::string identifier;
  uint64_t address = 0;
  std::string name;
  std::vector<double> points;  // t0, v0, t1, v1, ...

  struct Pair {
    double t = 0;
    double v = 0;
  };

  // Complete (t, v) pairs, v clamped to 0 ... 1 (not a number: 0), stably sorted by t.
  std::vector<Pair> pairs() const;

  // Piecewise-linear value of sorted pairs at x, holding the ends; 1.0 without pairs.
  static double evaluate(const std::vector<Pair>& pairs, double x);

  // What the live chain and the offline render both do at a moment: when the instance is the
  // curve's plug-in, has the parameter and the curve at least two points, the parameter takes
  // min + v × (max − min) for the curve's value v at `seconds`, unless it is already within
  // 0.00001 of that (a set costs the plug-in and its observers).
  void applyTo(PluginInstance& instance, double seconds) const;

  // The page's lenient form: anything but an array gives no curves; elements lacking a
  // required key of the right type, or whose points hold a non-number, are dropped.
  static std::vector<FXParamCurve> fromJSON(const nlohmann::json& value);

  // The stored form: every key required, of its type (throws JsonDecode::DecodeError).
  nlohmann::ordered_json toJson() const;
  static FXParamCurve fromStoredJson(const nlohmann::json& value);

  bool operator==(const FXParamCurve&) const = default;
};
