/*
 * Converts a track's composition to and from two JSON forms and reduces it to a comparable shape.
 * The page form is read leniently by fromJSONObject, which passes over values of the wrong type;
 * the stored form is read strictly by fromStoredJson, which lets decoding errors out. Both readers
 * take the EQ from "eq" and otherwise build it from three older knobs, so the knobs must be read
 * first. The stored form is the fuller one: the slots of the effect chains and the seam mix are
 * found only there. A new field needs a place in each writer and reader that should carry it.
 */
#include "compose/TrackComposition.h"

#include "platform/formats/JsonDecode.h"

#include <cmath>

using nlohmann::json;

namespace {

// The page's numbers and booleans both arrive as numbers.
std::optional<double> pageNumber(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Needs its own case, since is_number is false for a JSON boolean and true would otherwise be
  // lost.
  if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
  if (it->is_number()) return it->get<double>();
  // Null, text, arrays and objects are treated like a missing key.
  return std::nullopt;
}

// Without a usable number out keeps its value, which is how the defaults of a fresh composition
// survive.
void readNumber(const json& object, const char* key, double& out) {
  if (auto v = pageNumber(object, key)) out = *v;
}
// Unlike the overload above, this one always assigns: a missing or unusable value clears out.
void readNumber(const json& object, const char* key, std::optional<double>& out) { out = pageNumber(object, key); }
// Any number other than 0 switches the flag on, so 0.5 counts as true.
void readFlag(const json& object, const char* key, bool& out) {
  if (auto v = pageNumber(object, key)) out = *v != 0;
}

// A list from the page is taken whole or not at all: dropping one element of a flat list of
// (time, value) pairs would shift every later pair onto the wrong partner.
std::optional<std::vector<double>> pageNumberList(const json& object, const char* key) {
  auto it = object.find(key);
  // A missing key and a value that is not an array give none, while an empty array gives an empty
  // list. Only normalizedForComparison makes the two alike.
  if (it == object.end() || !it->is_array()) return std::nullopt;
  std::vector<double> values;
  values.reserve(it->size());
  for (const auto& element : *it) {
    if (element.is_boolean()) {
      values.push_back(element.get<bool>() ? 1.0 : 0.0);
    } else if (element.is_number()) {
      values.push_back(element.get<double>());
    } else {
      return std::nullopt;
    }
  }
  return values;
}

template <class T>
void dropIfEmpty(std::optional<std::vector<T>>& list) {
  if (list && list->empty()) list.reset();
}

// The six-band EQ of a composition saved before there was one. Three knobs at 0 were no EQ at all,
// so they give the flat EQ rather than the converted shape, which differs from it in name only.
EQSettings legacyEQ(double low, double mid, double high) {
  if (low == 0 && mid == 0 && high == 0) return EQSettings::flat();
  return EQSettings::fromLegacy(low, mid, high);
}

json curvesToJson(const std::vector<FXParamCurve>& curves) {
  json array = json::array();
  for (const auto& c : curves) array.push_back(JsonDecode::fromOrdered(c.toJson()));
  return array;
}

json slotsJson(const std::vector<FXSlotSetting>& slots) { return JsonDecode::fromOrdered(slotsToJson(slots)); }

}  // namespace

// Works on a copy and brings different spellings of the same composition to one, so that a plain
// comparison sees them as equal. The result is meant for comparing: storing it would lose the
// distinction between an empty list and none.
TrackComposition TrackComposition::normalizedForComparison() const {
  TrackComposition copy = *this;
  // With the vamp off, a count of 2 is taken as no count. A count of 3, or a count of 2 with the
  // vamp on, stays and makes a difference.
  if (!copy.vampOn && copy.vampCycles == 2) copy.vampCycles.reset();
  dropIfEmpty(copy.fadeCurve);
  dropIfEmpty(copy.fadeCurveGen);
  dropIfEmpty(copy.fxCurve);
  dropIfEmpty(copy.fxParamCurves);
  dropIfEmpty(copy.seamFxChain);
  dropIfEmpty(copy.fxChain);
  return copy;
}

// Empty means equal to a default-constructed composition once normalized, so a list that is
// present but has no elements does not count as content.
bool TrackComposition::isEmpty() const { return normalizedForComparison() == TrackComposition{}; }

// Builds the page form. Of the effect chain the page learns only whether there is one, through
// hasFxChain; the seam chain, its mix and the three older EQ knobs are left out. What comes back
// from the page therefore cannot restore them.
json TrackComposition::jsObject() const {
  json page = json::object();
  page["loopOn"] = loopOn;
  page["vampOn"] = vampOn;
  page["reverseOn"] = reverseOn;
  page["pitchOn"] = pitchOn;
  page["gainOn"] = gainOn;
  page["eqOn"] = eqOn;
  page["gridOn"] = gridOn;
  page["cropToSelection"] = cropToSelection;
  page["loopFadeArmed"] = loopFadeArmed;
  page["loopSeamFromEnd"] = loopSeamFromEnd;
  page["mirrorLoopOn"] = mirrorLoopOn;
  page["reverseApplied"] = reverseApplied;
  page["fadeInSeconds"] = fadeInSeconds;
  page["pitchCents"] = pitchCents;
  page["gainDb"] = gainDb;
  page["fadeOutSeconds"] = fadeOutSeconds;
  page["fxLevel"] = fxLevel;
  page["fxMode"] = fxMode;
  page["eq"] = eq.jsObject();
  page["hasFxChain"] = fxChain.has_value();
  JsonDecode::write(page, "selectionStart", selectionStart);
  JsonDecode::write(page, "selectionEnd", selectionEnd);
  JsonDecode::write(page, "trimStart", trimStart);
  JsonDecode::write(page, "trimEnd", trimEnd);
  JsonDecode::write(page, "loopFadeSeconds", loopFadeSeconds);
  JsonDecode::write(page, "reverseStart", reverseStart);
  JsonDecode::write(page, "reverseEnd", reverseEnd);
  JsonDecode::write(page, "fadeInShape", fadeInShape);
  JsonDecode::write(page, "fadeOutShape", fadeOutShape);
  JsonDecode::write(page, "compFadeIn", compFadeIn);
  JsonDecode::write(page, "compFadeOut", compFadeOut);
  JsonDecode::write(page, "vampCycles", vampCycles);
  JsonDecode::write(page, "fxTail", fxTail);
  JsonDecode::write(page, "fadeCurve", fadeCurve);
  JsonDecode::write(page, "fxCurve", fxCurve);
  if (fadeCurveGen) {
    json flags = json::array();
    // A vector<bool> hands out proxies for its packed bits, so each flag is copied into a plain
    // bool before it becomes JSON.
    for (bool flag : *fadeCurveGen) flags.push_back(flag);
    page["fadeCurveGen"] = flags;
  }
  // An empty list is not sent, although toStoredJson does write one as an empty array.
  if (fxParamCurves && !fxParamCurves->empty()) page["fxParamCurves"] = curvesToJson(*fxParamCurves);
  return page;
}

// Starts from defaults, so a key the page leaves out resets its field instead of keeping an
// earlier value, and a value that is not an object gives a default composition. fxChain,
// seamFxChain and seamFxMix are not read here; a caller that wants to keep them has to carry them
// over from the composition it already holds.
TrackComposition TrackComposition::fromJSONObject(const json& value) {
  TrackComposition c;
  if (!value.is_object()) return c;
  readNumber(value, "selectionStart", c.selectionStart);
  readNumber(value, "selectionEnd", c.selectionEnd);
  readNumber(value, "trimStart", c.trimStart);
  readNumber(value, "trimEnd", c.trimEnd);
  readFlag(value, "loopOn", c.loopOn);
  readFlag(value, "vampOn", c.vampOn);
  readFlag(value, "reverseOn", c.reverseOn);
  if (auto cycles = pageNumber(value, "vampCycles")) {
    // Whole cycles; a value no integer can hold is no count at all.
    double whole = std::trunc(*cycles);
    // Converting a double outside the int64_t range is undefined. The limit is about 9.22e18, so
    // the bound of 9.2e18 stays just inside it. 3.9 becomes 3 and -3.9 becomes -3, while 1e19,
    // infinity and NaN leave vampCycles unset.
    if (std::isfinite(whole) && std::fabs(whole) < 9.2e18) c.vampCycles = int64_t(whole);
  }
  readNumber(value, "fadeInSeconds", c.fadeInSeconds);
  readNumber(value, "pitchCents", c.pitchCents);
  readFlag(value, "pitchOn", c.pitchOn);
  readFlag(value, "gainOn", c.gainOn);
  readFlag(value, "eqOn", c.eqOn);
  readFlag(value, "gridOn", c.gridOn);
  readNumber(value, "gainDb", c.gainDb);
  // The three older knobs come before "eq" because legacyEQ below works from them.
  readNumber(value, "eqLow", c.eqLow);
  readNumber(value, "eqMid", c.eqMid);
  readNumber(value, "eqHigh", c.eqHigh);
  auto eqValue = value.find("eq");
  // Two cases end up without a value and so use the knobs: no "eq" key, and an "eq" that
  // EQSettings does not accept.
  std::optional<EQSettings> eq = eqValue == value.end() ? std::nullopt : EQSettings::fromJSONObject(*eqValue);
  c.eq = eq ? *eq : legacyEQ(c.eqLow, c.eqMid, c.eqHigh);
  readNumber(value, "fadeOutSeconds", c.fadeOutSeconds);
  c.fadeCurve = pageNumberList(value, "fadeCurve");
  // Read as a number list, so true, 1 and 0.5 each give a set flag, and one element of another
  // type drops the whole list.
  if (auto flags = pageNumberList(value, "fadeCurveGen")) {
    std::vector<bool> gen;
    for (double f : *flags) gen.push_back(f != 0);
    c.fadeCurveGen = gen;
  }
  // Anything but text leaves the default mode in place.
  if (auto mode = value.find("fxMode"); mode != value.end() && mode->is_string()) c.fxMode = mode->get<std::string>();
  readNumber(value, "fxLevel", c.fxLevel);
  c.fxCurve = pageNumberList(value, "fxCurve");
  if (auto curves = value.find("fxParamCurves"); curves != value.end()) {
    auto list = FXParamCurve::fromJSON(*curves);
    // Left unset when the list comes out empty, so an empty array from the page and a missing key
    // give the same composition.
    if (!list.empty()) c.fxParamCurves = std::move(list);
  }
  readFlag(value, "cropToSelection", c.cropToSelection);
  readNumber(value, "loopFadeSeconds", c.loopFadeSeconds);
  readFlag(value, "loopFadeArmed", c.loopFadeArmed);
  readFlag(value, "loopSeamFromEnd", c.loopSeamFromEnd);
  readFlag(value, "mirrorLoopOn", c.mirrorLoopOn);
  readFlag(value, "reverseApplied", c.reverseApplied);
  readNumber(value, "reverseStart", c.reverseStart);
  readNumber(value, "reverseEnd", c.reverseEnd);
  readNumber(value, "fadeInShape", c.fadeInShape);
  readNumber(value, "fadeOutShape", c.fadeOutShape);
  readNumber(value, "compFadeIn", c.compFadeIn);
  readNumber(value, "compFadeOut", c.compFadeOut);
  // Assigned only when the page sent a number or a boolean; otherwise fxTail keeps its default.
  if (auto tail = pageNumber(value, "fxTail")) c.fxTail = *tail != 0;
  return c;
}

// Builds the stored form, the one that fromStoredJson can turn back into a full composition. The
// json type sorts its keys, so the order of the statements does not affect the file; the key names
// must match those in the reader.
json TrackComposition::toStoredJson() const {
  using JsonDecode::write;
  json j = json::object();
  write(j, "selectionStart", selectionStart);
  write(j, "selectionEnd", selectionEnd);
  write(j, "trimStart", trimStart);
  write(j, "trimEnd", trimEnd);
  j["loopOn"] = loopOn;
  j["vampOn"] = vampOn;
  j["reverseOn"] = reverseOn;
  write(j, "vampCycles", vampCycles);
  j["fadeInSeconds"] = fadeInSeconds;
  j["pitchCents"] = pitchCents;
  j["pitchOn"] = pitchOn;
  j["gainOn"] = gainOn;
  j["eqOn"] = eqOn;
  j["gridOn"] = gridOn;
  j["gainDb"] = gainDb;
  // The older knobs are written beside the EQ. On reading they decide the EQ only when "eq" is
  // missing or null.
  j["eqLow"] = eqLow;
  j["eqMid"] = eqMid;
  j["eqHigh"] = eqHigh;
  j["eq"] = eq.toJson();
  j["fadeOutSeconds"] = fadeOutSeconds;
  write(j, "fadeCurve", fadeCurve);
  // An empty list is written as an empty array and only an unset one leaves the key out, so the
  // two stay distinct in the stored form.
  if (fadeCurveGen) {
    json flags = json::array();
    for (bool flag : *fadeCurveGen) flags.push_back(flag);
    j["fadeCurveGen"] = flags;
  }
  j["fxMode"] = fxMode;
  j["fxLevel"] = fxLevel;
  write(j, "fxCurve", fxCurve);
  if (fxParamCurves) j["fxParamCurves"] = curvesToJson(*fxParamCurves);
  // Both chains are stored with their slots, unlike in the page form.
  if (seamFxChain) j["seamFxChain"] = slotsJson(*seamFxChain);
  write(j, "seamFxMix", seamFxMix);
  j["cropToSelection"] = cropToSelection;
  if (fxChain) j["fxChain"] = slotsJson(*fxChain);
  write(j, "loopFadeSeconds", loopFadeSeconds);
  j["loopFadeArmed"] = loopFadeArmed;
  j["loopSeamFromEnd"] = loopSeamFromEnd;
  j["mirrorLoopOn"] = mirrorLoopOn;
  j["reverseApplied"] = reverseApplied;
  write(j, "reverseStart", reverseStart);
  write(j, "reverseEnd", reverseEnd);
  write(j, "fadeInShape", fadeInShape);
  write(j, "fadeOutShape", fadeOutShape);
  write(j, "compFadeIn", compFadeIn);
  write(j, "compFadeOut", compFadeOut);
  write(j, "fxTail", fxTail);
  return j;
}

// The strict counterpart of fromJSONObject: a value that is not an object, or a field of the wrong
// type, ends in a DecodeError instead of a default. The caller thus gets a fully decoded
// composition or none. Fields are filled into a default composition, so the older knobs must again
// be read before "eq".
TrackComposition TrackComposition::fromStoredJson(const json& value) {
  using JsonDecode::read;
  JsonDecode::requireObject(value);
  TrackComposition c;
  read(value, "selectionStart", c.selectionStart);
  read(value, "selectionEnd", c.selectionEnd);
  read(value, "trimStart", c.trimStart);
  read(value, "trimEnd", c.trimEnd);
  read(value, "loopOn", c.loopOn);
  read(value, "vampOn", c.vampOn);
  read(value, "reverseOn", c.reverseOn);
  read(value, "vampCycles", c.vampCycles);
  read(value, "fadeInSeconds", c.fadeInSeconds);
  read(value, "pitchCents", c.pitchCents);
  read(value, "pitchOn", c.pitchOn);
  read(value, "gainOn", c.gainOn);
  read(value, "eqOn", c.eqOn);
  read(value, "gridOn", c.gridOn);
  read(value, "gainDb", c.gainDb);
  read(value, "eqLow", c.eqLow);
  read(value, "eqMid", c.eqMid);
  read(value, "eqHigh", c.eqHigh);
  // Null counts as absent, here and for the curves and chains below. An "eq" that is present is
  // handed to EQSettings::fromJson and does not fall back to the knobs when its shape is wrong, as
  // it would in the page reader.
  if (auto eq = value.find("eq"); eq != value.end() && !eq->is_null()) {
    c.eq = EQSettings::fromJson(*eq);
  } else {
    c.eq = legacyEQ(c.eqLow, c.eqMid, c.eqHigh);
  }
  read(value, "fadeOutSeconds", c.fadeOutSeconds);
  read(value, "fadeCurve", c.fadeCurve);
  read(value, "fadeCurveGen", c.fadeCurveGen);
  read(value, "fxMode", c.fxMode);
  read(value, "fxLevel", c.fxLevel);
  read(value, "fxCurve", c.fxCurve);
  if (auto curves = value.find("fxParamCurves"); curves != value.end() && !curves->is_null()) {
    // Has to be checked by hand, because iterating over other JSON types works too: an object
    // would yield its values and a lone number would yield itself as one element.
    if (!curves->is_array()) JsonDecode::fail("fxParamCurves", "an array");
    std::vector<FXParamCurve> list;
    for (const auto& e : *curves) list.push_back(FXParamCurve::fromStoredJson(e));
    // Set even when the array is empty, unlike in the page reader; normalizedForComparison evens
    // out the difference.
    c.fxParamCurves = std::move(list);
  }
  if (auto seam = value.find("seamFxChain"); seam != value.end() && !seam->is_null())
    c.seamFxChain = slotsFromJson(*seam);
  read(value, "seamFxMix", c.seamFxMix);
  read(value, "cropToSelection", c.cropToSelection);
  // The slots of the chain come back only through this form, as the page form holds no more than
  // hasFxChain.
  if (auto chain = value.find("fxChain"); chain != value.end() && !chain->is_null()) c.fxChain = slotsFromJson(*chain);
  read(value, "loopFadeSeconds", c.loopFadeSeconds);
  read(value, "loopFadeArmed", c.loopFadeArmed);
  read(value, "loopSeamFromEnd", c.loopSeamFromEnd);
  read(value, "mirrorLoopOn", c.mirrorLoopOn);
  read(value, "reverseApplied", c.reverseApplied);
  read(value, "reverseStart", c.reverseStart);
  read(value, "reverseEnd", c.reverseEnd);
  read(value, "fadeInShape", c.fadeInShape);
  read(value, "fadeOutShape", c.fadeOutShape);
  read(value, "compFadeIn", c.compFadeIn);
  read(value, "compFadeOut", c.compFadeOut);
  read(value, "fxTail", c.fxTail);
  return c;
}
