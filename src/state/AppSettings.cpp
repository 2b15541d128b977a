/*
 * Converts the settings record to and from JSON, merges a record sent by the page with the current
 * one, and moves stored paths from one folder to another. Reading and writing share forEachField,
 * so both use the same keys. Paths are raw bytes in memory and PathText text in JSON: fromJson
 * decodes them after reading the fields, and toJson encodes them in a copy before writing. A path
 * field therefore needs an entry in forEachField, in forEachPath and in rebasingPaths.
 */
#include "state/AppSettings.h"

#include "platform/formats/JsonDecode.h"
#include "platform/formats/PathText.h"
#include "state/PathRebase.h"
#include "state/RecentSessions.h"

#include <cmath>

namespace {

// The one list of keys, in the record's order.
template <class S, class F>
void forEachField(S& s, F&& f) {
  // A field without a line here is neither loaded nor saved, and nothing reports it. The key
  // strings are the stored names: after renaming one, the value saved under the old key is no
  // longer read and the field falls back to its default.
  f("autoPlay", s.autoPlay);
  f("sortBy", s.sortBy);
  f("sortReverse", s.sortReverse);
  f("visibleColumns", s.visibleColumns);
  f("columnWidths", s.columnWidths);
  f("audioOutputDeviceUID", s.audioOutputDeviceUID);
  f("recentSessionPaths", s.recentSessionPaths);
  f("recentSessionLimit", s.recentSessionLimit);
  f("templateSessionPath", s.templateSessionPath);
  f("projectsRootPath", s.projectsRootPath);
  f("fxTailEnabled", s.fxTailEnabled);
  f("compositionFadeInSeconds", s.compositionFadeInSeconds);
  f("compositionFadeOutSeconds", s.compositionFadeOutSeconds);
  f("transportOrder", s.transportOrder);
  f("transportHidden", s.transportHidden);
  f("transportLarge", s.transportLarge);
  f("transportJumboPriority", s.transportJumboPriority);
  f("midiMappings", s.midiMappings);
  f("sessionCarriesLayout", s.sessionCarriesLayout);
  f("startupBehavior", s.startupBehavior);
  f("keyboardShortcuts", s.keyboardShortcuts);
  f("prevNextMode", s.prevNextMode);
  f("keyMatchInput", s.keyMatchInput);
  f("quickLoop", s.quickLoop);
  f("autoAdvance", s.autoAdvance);
  f("pitchMatchStopAfterMatch", s.pitchMatchStopAfterMatch);
  f("hoverHints", s.hoverHints);
  f("compositionDefaultFadeIn", s.compositionDefaultFadeIn);
  f("compositionDefaultFadeOut", s.compositionDefaultFadeOut);
  f("fxTailDefault", s.fxTailDefault);
  f("compositionDefaultFadeInOn", s.compositionDefaultFadeInOn);
  f("compositionDefaultFadeOutOn", s.compositionDefaultFadeOutOn);
  f("compositionScope", s.compositionScope);
  f("lastSelectedFile", s.lastSelectedFile);
  f("playMode", s.playMode);
  f("mixLoopRegion", s.mixLoopRegion);
  f("collapsedSections", s.collapsedSections);
  f("hiddenSections", s.hiddenSections);
  f("sidebarWidth", s.sidebarWidth);
  f("theme", s.theme);
  f("themeSwitchInTitlebar", s.themeSwitchInTitlebar);
  f("trackInfoOnWaveform", s.trackInfoOnWaveform);
  f("updateDismissedStamp", s.updateDismissedStamp);
  f("listSize", s.listSize);
  f("autoUpdateCheck", s.autoUpdateCheck);
  f("loopAutoFadeMs", s.loopAutoFadeMs);
  f("transportHaltFadeMs", s.transportHaltFadeMs);
  f("loopMatchAutoFadeMs", s.loopMatchAutoFadeMs);
  f("loopMatchDefaultSeamPct", s.loopMatchDefaultSeamPct);
  f("lastSeenBuildStamp", s.lastSeenBuildStamp);
  f("showBrastowFolder", s.showBrastowFolder);
  f("menuBarDragEnabled", s.menuBarDragEnabled);
  f("keepToolsAcrossTracks", s.keepToolsAcrossTracks);
  f("showTips", s.showTips);
  f("tipsSeen", s.tipsSeen);
  f("tipBox", s.tipBox);
  f("tipBoxAdvanced", s.tipBoxAdvanced);
  f("sidebarHidden", s.sidebarHidden);
  f("listHidden", s.listHidden);
  f("exportDropFolderPath", s.exportDropFolderPath);
  f("normalizeExports", s.normalizeExports);
  f("fxRecentPlugins", s.fxRecentPlugins);
  f("commonsEnabled", s.commonsEnabled);
  f("commonsAllowShareAlike", s.commonsAllowShareAlike);
  f("exportNaming", s.exportNaming);
  f("exportBitDepth", s.exportBitDepth);
  f("exportSampleRate", s.exportSampleRate);
  f("smartSnap", s.smartSnap);
  f("smartSnapMode", s.smartSnapMode);
  f("smartSnapSensitivity", s.smartSnapSensitivity);
}

// Limits a value to the range from 0 to bound: with bound 200, 500 becomes 200 and -3 becomes 0.
// NaN needs its own test because both comparisons are false for it, and it would otherwise be
// returned unchanged.
double clamped(double value, double bound) {
  if (std::isnan(value) || value < 0) return 0;
  return value > bound ? bound : value;
}

template <class T>
void put(nlohmann::json& obj, const char* key, const T& value) {
  obj[key] = value;
}
// Overload resolution prefers this more specialised form for optional fields, so an empty one
// leaves its key out instead of writing null.
template <class T>
void put(nlohmann::json& obj, const char* key, const std::optional<T>& value) {
  if (value) obj[key] = *value;
}

// The path fields, stored in the PathText form so a path that is not UTF-8 can be written.
template <class S, class F>
void forEachPath(S& s, F&& f) {
  // The callback gets references and changes the strings in place. The two optional paths are
  // skipped when they have no value, while the export folder is passed even when empty.
  for (auto& path : s.recentSessionPaths) f(path);
  if (s.templateSessionPath) f(*s.templateSessionPath);
  if (s.projectsRootPath) f(*s.projectsRootPath);
  f(s.exportDropFolderPath);
}

// Returns true only if the text really changed; a path that PathRebase gives no result for, or
// returns as it was, is left alone and counts as unchanged.
bool rebase(std::string& path, const std::string& from, const std::string& to) {
  auto moved = PathRebase::rebase(path, from, to);
  if (!moved || *moved == path) return false;
  path = *moved;
  return true;
}

}  // namespace

AppSettings AppSettings::fromJson(const nlohmann::json& value) {
  JsonDecode::requireObject(value);
  AppSettings s;
  // The generic lambda passes each field with its own type, which is how JsonDecode::read knows
  // what to expect under the key.
  forEachField(s, [&](const char* key, auto& field) { JsonDecode::read(value, key, field); });
  forEachPath(s, [](std::string& path) {
    auto bytes = PathText::fromJson(path);
    // One malformed path fails the whole record, just as a key of the wrong type does.
    if (!bytes) throw JsonDecode::DecodeError("a path holds a malformed escape");
    path = std::move(*bytes);
  });
  // Done after reading, so values from an older file or from the page are limited alike; the
  // defaults 0, 128, 1 and 10 already lie within their bounds.
  s.loopAutoFadeMs = clamped(s.loopAutoFadeMs, 20);
  s.transportHaltFadeMs = clamped(s.transportHaltFadeMs, 200);
  s.loopMatchAutoFadeMs = clamped(s.loopMatchAutoFadeMs, 20);
  s.loopMatchDefaultSeamPct = clamped(s.loopMatchDefaultSeamPct, 25);
  // Must follow the decoding above, so that the recent paths and the template path are both handed
  // over as raw bytes.
  s.recentSessionPaths = RecentSessions::sanitized(s.recentSessionPaths, s.templateSessionPath);
  return s;
}

nlohmann::json AppSettings::toJson() const {
  // Encoding works in place, so it is done on a copy and this record keeps its raw paths.
  AppSettings stored = *this;
  forEachPath(stored, [](std::string& path) { path = PathText::toJson(path); });
  nlohmann::json obj = nlohmann::json::object();
  forEachField(stored, [&](const char* key, const auto& field) { put(obj, key, field); });
  return obj;
}

// The page sends the whole record back, including its own copies of these six fields. Taking them
// from current keeps such a copy from overwriting what the application holds. A new field that the
// page must not change needs a line here.
AppSettings AppSettings::preservingNativeOwned(const AppSettings& current) const {
  AppSettings merged = *this;
  merged.audioOutputDeviceUID = current.audioOutputDeviceUID;
  merged.recentSessionPaths = current.recentSessionPaths;
  merged.templateSessionPath = current.templateSessionPath;
  merged.projectsRootPath = current.projectsRootPath;
  merged.lastSeenBuildStamp = current.lastSeenBuildStamp;
  merged.exportDropFolderPath = current.exportDropFolderPath;
  return merged;
}

std::optional<AppSettings> AppSettings::rebasingPaths(const std::string& from, const std::string& to) const {
  AppSettings copy = *this;
  bool changed = false;
  // The |= operator does not short-circuit, so rebase still runs for the remaining paths after one
  // has changed; writing changed || rebase(...) would skip them.
  for (auto& path : copy.recentSessionPaths) changed |= rebase(path, from, to);
  if (copy.templateSessionPath) changed |= rebase(*copy.templateSessionPath, from, to);
  if (copy.projectsRootPath) changed |= rebase(*copy.projectsRootPath, from, to);
  changed |= rebase(copy.exportDropFolderPath, from, to);
  if (!changed) return std::nullopt;
  return copy;
}
