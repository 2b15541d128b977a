#pragma once
// The status item's decisions as pure functions: the card state the page reports, the icon's
// level and busy texts, the tooltip, what a plan is, and the card panel's fade lengths and scripts.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace CardRules {

inline constexpr const char* noTime = "\u2014";
inline constexpr const char* rendering = "Rendering\u2026";
inline constexpr const char* downloading = "Downloading\u2026";
inline constexpr const char* exportStopped = "Export stopped";
inline constexpr const char* defaultToolTip = "TAMBRELIX \u2014 drag the current result anywhere";

// The page's card state; a missing key, or one of another type, gives the default.
struct CardState {
  std::string time = noTime;
  bool hasPlan = false;
  bool fxTail = true;
  std::vector<double> bars;
  std::string tip;
  bool pending = false;
};
CardState cardState(const nlohmann::json& userInfo);

// The output meter's RMS as the icon's level: -50 dB and below 0, 0 dB 1.
double level(double rms);
// "Rendering 42%": the fraction as a whole percentage, halves away from zero. A fraction that is
// not a finite number in 0...1 is clamped first (not a number counts as 0).
std::string renderingText(double fraction);
// Whether a prerender report clears this busy text.
bool clearedByPrerender(const std::optional<std::string>& busyText);

std::string toolTip(const CardState& card, const std::optional<std::string>& fileName);

// A soundstack plan: a JSON object whose "stack" is true. Any other text is a selection plan.
bool isStackPlan(const std::string& plan);

// A press's own render starts the drag by itself only when it finished this soon.
inline constexpr double selfDragSeconds = 0.6;

// --- the card panel's fades -------------------------------------------------------------------
inline constexpr double maxFade = 300;
// Tenths below 10 s, halves above; halves of a tenth away from zero.
double quantiseFade(double seconds);
// The length after `steps` steps (at least one) up (direction > 0) or down; never 0.
double steppedFade(double current, int direction, int steps);
// The length a toggle sets: 0 when the fade is on, else the default (capped) or 1.0.
double toggledFade(double current, std::optional<double> defaultLength);
// "window.setCompositionFade && window.setCompositionFade('in', 1.5)"
std::string fadeScript(const std::string& which, double seconds);
// The value typed into the panel's editor ("2,5 sec" -> 2.5); none leaves the fade as it is.
std::optional<double> typedFade(const std::string& text);

}  // namespace CardRules
