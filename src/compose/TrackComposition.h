#pragma once
// One sound's saved edit state: selection, trim, loop switches, reverse, fades and curves, pitch,
// gain, EQ, effect mode and automation, the sound's own effect and loop-seam chains. Most fields
// belong to the page and are stored and handed back as they come. Value record, any thread.
#include "audio/EQSettings.h"
#include "fx/FXChainSettings.h"
#include "fx/FXParamCurve.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

struct TrackComposition {
  std::optional<double> selectionStart;
  std::optional<double> selectionEnd;
  std::optional<double> trimStart;
  std::optional<double> trimEnd;
  bool loopOn = false;
  bool vampOn = false;
  bool reverseOn = false;
  std::optional<int64_t> vampCycles;
  double fadeInSeconds = 0;
  double pitchCents = 0;
  bool pitchOn = true;
  bool gainOn = true;
  bool eqOn = false;
  bool gridOn = false;
  double gainDb = 0;
  double eqLow = 0;
  double eqMid = 0;
  double eqHigh = 0;
  EQSettings eq = EQSettings::flat();
  double fadeOutSeconds = 0;
  std::optional<std::vector<double>> fadeCurve;
  std::optional<std::vector<bool>> fadeCurveGen;
  std::string fxMode = "off";
  double fxLevel = 0;
  std::optional<std::vector<double>> fxCurve;
  std::optional<std::vector<FXParamCurve>> fxParamCurves;
  std::optional<std::vector<FXSlotSetting>> seamFxChain;
  std::optional<double> seamFxMix;
  bool cropToSelection = false;
  std::optional<std::vector<FXSlotSetting>> fxChain;
  std::optional<double> loopFadeSeconds;
  bool loopFadeArmed = false;
  bool loopSeamFromEnd = false;
  bool mirrorLoopOn = false;
  bool reverseApplied = false;
  std::optional<double> reverseStart;
  std::optional<double> reverseEnd;
  std::optional<double> fadeInShape;
  std::optional<double> fadeOutShape;
  std::optional<double> compFadeIn;
  std::optional<double> compFadeOut;
  std::optional<bool> fxTail;

  bool operator==(const TrackComposition&) const = default;

  // A copy without differences that carry no content: the page's default cycle count (2) while
  // the loop-cycles switch is off, and empty lists.
  TrackComposition normalizedForComparison() const;
  // Equal to the default composition once normalized.
  bool isEmpty() const;

  // Page form: 20 keys always, optional ones only when present; never the former EQ knobs or
  // the chains, but "hasFxChain".
  nlohmann::json jsObject() const;
  // From the page form; never fails. Numbers and booleans are interchangeable, mistyped values
  // take the default, the chains are never read.
  static TrackComposition fromJSONObject(const nlohmann::json& value);

  // Stored form: every non-optional field, optional ones only when present.
  nlohmann::json toStoredJson() const;
  // Missing or null keys take their defaults (a missing "eq" comes from the former three knobs);
  // a key of the wrong type throws JsonDecode::DecodeError. Unknown keys are ignored.
  static TrackComposition fromStoredJson(const nlohmann::json& value);
};
