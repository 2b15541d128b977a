/*
 * Turns the page's loosely typed card JSON into a CardState and derives the meter level, busy
 * texts, tooltip and fade lengths from plain values. No state is kept between calls, so the order
 * of calls does not matter. Unusable input ends in a default, a clamped number or an empty
 * optional. Stepped fades land on quantiseFade's grid, while typed ones are rounded to tenths at
 * every length.
 */
#include "menubar/CardRules.h"

#include "platform/formats/NumberText.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>

namespace CardRules {

namespace {

template <class T>
T valueOr(const nlohmann::json& object, const char* key, T fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    return it->is_boolean() ? it->template get<bool>() : fallback;
  } else {
    return it->is_string() ? it->template get<std::string>() : fallback;
  }
}

double roundHalfAway(double x) { return std::round(x); }

// The part must not be empty, or find would match for ever. Each search restarts at the front, so
// a match formed by an erasure goes too.
void removeAll(std::string& text, const std::string& part) {
  for (size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
}

}  // namespace

CardState cardState(const nlohmann::json& info) {
  CardState card;
  if (!info.is_object()) return card;
  card.time = valueOr<std::string>(info, "time", noTime);
  card.hasPlan = valueOr(info, "hasPlan", false);
  card.fxTail = valueOr(info, "fxTail", true);
  auto bars = info.find("bars");
  if (bars != info.end() && bars->is_array()) {
    for (const auto& value : *bars) {
      if (!value.is_number()) {
        // One entry that is not a number drops the whole list, so no shortened row of bars is
        // shown.
        card.bars.clear();
        break;
      }
      card.bars.push_back(value.get<double>());
    }
  }
  card.tip = valueOr<std::string>(info, "tip", "");
  card.pending = valueOr(info, "pending", false);
  return card;
}

double level(double rms) {
  // An RMS of 0.1 is -20 dB, giving (-20 + 50) / 50 = 0.6. The floor keeps zero out of log10; NaN
  // passes through std::max and is caught below.
  double l = (20 * std::log10(std::max(rms, 0.00001)) + 50) / 50;
  return std::isnan(l) ? 0 : std::clamp(l, 0.0, 1.0);
}

std::string renderingText(double fraction) {
  double clamped = fraction > 0 ? std::min(fraction, 1.0) : 0.0;
  return "Rendering " + std::to_string(int(roundHalfAway(clamped * 100))) + "%";
}

bool clearedByPrerender(const std::optional<std::string>& busy) {
  // Matching the start only covers both "Rendering…" and "Rendering 42%"; a download's text stays.
  return busy && (busy->rfind("Rendering", 0) == 0 || busy->rfind(exportStopped, 0) == 0);
}

std::string toolTip(const CardState& card, const std::optional<std::string>& fileName) {
  std::string prefix = card.hasPlan && card.time != noTime ? card.time + " \u00b7 " : "";
  if (fileName) return prefix + "TAMBRELIX \u2014 drag " + *fileName;
  return prefix + (card.tip.empty() ? defaultToolTip : card.tip);
}

bool isStackPlan(const std::string& plan) {
  // With exceptions off, malformed text parses to a discarded value, which is not an object.
  auto value = nlohmann::json::parse(plan, nullptr, false);
  if (!value.is_object()) return false;
  auto stack = value.find("stack");
  return stack != value.end() && stack->is_boolean() && stack->get<bool>();
}

// The limit sits just under 10 so that rounding noise cannot put a 10 among the tenths: 9.96 gives
// 10, 10.3 gives 10.5.
double quantiseFade(double v) { return v < 9.999999999 ? roundHalfAway(v * 10) / 10 : roundHalfAway(v * 2) * 0.5; }

double steppedFade(double current, int direction, int steps) {
  double g = current >= 0 ? quantiseFade(current) : 0;
  for (int i = 0; i < std::max(steps, 1); ++i) {
    // The step size depends on the side of 10 being left: 9.9 goes up to 10 and then 10.5, and 10
    // goes down to 9.9.
    if (direction > 0)
      g = g < 9.999999999 ? quantiseFade(g + 0.1) : quantiseFade(g + 0.5);
    else
      g = g > 10.000000001 ? quantiseFade(g - 0.5) : quantiseFade(g - 0.1);
  }
  return std::min(std::max(g, 0.1), maxFade);
}

double toggledFade(double current, std::optional<double> defaultLength) {
  if (current > 0) return 0;
  double fallback = defaultLength.value_or(0);
  return fallback > 0 ? std::min(fallback, maxFade) : 1.0;
}

std::string fadeScript(const std::string& which, double seconds) {
  std::string number = NumberText::shortest(seconds);
  // Whole numbers get a decimal part, 2 becoming 2.0; text with an exponent is left alone.
  if (number.find_first_of(".e") == std::string::npos) number += ".0";
  return "window.setCompositionFade && window.setCompositionFade('" + which + "', " + number + ")";
}

std::optional<double> typedFade(const std::string& typed) {
  std::string text = typed;
  for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::replace(text.begin(), text.end(), ',', '.');
  // "sec" has to go before "s", or "ec" would be left behind and the number refused.
  removeAll(text, "sec");
  removeAll(text, "s");
  size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
  text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  if (text.empty()) return 0.0;
  // Whole text, POSIX number syntax.
  locale_t posix = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
  char* end = nullptr;
  double value = strtod_l(text.c_str(), &end, posix);
  freelocale(posix);
  // Trailing text such as "2x" is refused, as are infinity and NaN, which strtod accepts.
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return std::clamp(roundHalfAway(value * 10) / 10, 0.0, maxFade);
}

}  // namespace CardRules
