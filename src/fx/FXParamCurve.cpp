#include "fx/FXParamCurve.h"

#include "audio/CurveEvaluation.h"

#include <algorithm>
#include <cmath>

#include "platform/formats/JsonDecode.h"
#include "platform/plugins/PluginInstance.h"

std::vector<FXParamCurve::Pair> FXParamCurve::pairs() const {
  std::vector<Pair> out;
  for (size_t i = 0; i + 1 < points.size(); i += 2) {
    double v = points[i + 1];
    v = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
    out.push_back({points[i], v});
  }
  std::stable_sort(out.begin(), out.end(), [](const Pair& a, const Pair& b) { return a.t < b.t; });
  return out;
}

double FXParamCurve::evaluate(const std::vector<Pair>& pairs, double x) {
  // The one curve rule shared with the audition's envelopes.
  std::vector<CurvePoint> points;
  points.reserve(pairs.size());
  for (const auto& p : pairs) points.push_back({p.t, p.v});
  return CurveEvaluation::evaluateCurve(points, x);
}

void FXParamCurve::applyTo(PluginInstance& instance, double seconds) const {
  if (instance.code().identifier() != identifier) return;
  auto parameter = instance.parameter(address);
  if (!parameter) return;
  auto sorted = pairs();
  if (sorted.size() < 2) return;
  const double v = evaluate(sorted, seconds);
  const float value = float(parameter->minValue + (parameter->maxValue - parameter->minValue) * v);
  const float current = instance.parameterValue(address).value_or(parameter->defaultValue);
  if (std::fabs(double(current) - double(value)) > 0.00001) instance.setParameterValue(address, value);
}

std::vector<FXParamCurve> FXParamCurve::fromJSON(const nlohmann::json& value) {
  std::vector<FXParamCurve> curves;
  if (!value.is_array()) return curves;
  for (const auto& e : value) {
    if (!e.is_object()) continue;
    auto slot = e.find("slot");
    auto identifier = e.find("identifier");
    auto address = e.find("address");
    auto points = e.find("points");
    if (slot == e.end() || !slot->is_number() || identifier == e.end() || !identifier->is_string() ||
        address == e.end() || !address->is_number() || points == e.end() || !points->is_array())
      continue;
    FXParamCurve c;
    double s = slot->get<double>();
    if (!std::isfinite(s)) continue;
    c.slot = int(std::trunc(s));
    c.identifier = identifier->get<std::string>();
    if (address->is_number_unsigned())
      c.address = address->get<uint64_t>();
    else if (address->is_number_integer())
      c.address = uint64_t(address->get<int64_t>());
    else
      c.address = uint64_t(std::max(0.0, address->get<double>()));
    // The list is flat (t0, v0, t1, v1, ...): skipping one bad element would pair every later
    // time with a level, so a list with any non-number drops the whole curve.
    if (!std::all_of(points->begin(), points->end(), [](const nlohmann::json& p) { return p.is_number(); })) continue;
    for (const auto& p : *points) c.points.push_back(p.get<double>());
    auto name = e.find("name");
    if (name != e.end() && name->is_string()) c.name = name->get<std::string>();
    curves.push_back(std::move(c));
  }
  return curves;
}

nlohmann::ordered_json FXParamCurve::toJson() const {
  nlohmann::ordered_json j;
  j["slot"] = slot;
  j["identifier"] = identifier;
  j["address"] = address;
  j["name"] = name;
  j["points"] = points;
  return j;
}

FXParamCurve FXParamCurve::fromStoredJson(const nlohmann::json& value) {
  using JsonDecode::DecodeError;
  if (!value.is_object()) throw DecodeError("curve is not an object");
  auto need = [&](const char* key) -> const nlohmann::json& {
    auto it = value.find(key);
    if (it == value.end()) throw DecodeError(std::string("key '") + key + "' is missing");
    return *it;
  };
  FXParamCurve c;
  const auto& slot = need("slot");
  if (!slot.is_number_integer()) throw DecodeError("key 'slot' is not an integer");
  c.slot = slot.get<int>();
  const auto& identifier = need("identifier");
  if (!identifier.is_string()) throw DecodeError("key 'identifier' is not a string");
  c.identifier = identifier.get<std::string>();
  const auto& address = need("address");
  if (!address.is_number_unsigned()) throw DecodeError("key 'address' is not an unsigned integer");
  c.address = address.get<uint64_t>();
  const auto& name = need("name");
  if (!name.is_string()) throw DecodeError("key 'name' is not a string");
  c.name = name.get<std::string>();
  const auto& points = need("points");
  if (!points.is_array()) throw DecodeError("key 'points' is not an array");
  for (const auto& p : points) {
    if (!p.is_number()) throw DecodeError("key 'points' holds a non-number");
    c.points.push_back(p.get<double>());
  }
  return c;
}
