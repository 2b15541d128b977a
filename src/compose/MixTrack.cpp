/*
 * Turns mix clips into JSON and back, for saved mixes and for the page, and keeps clip ids
 * distinct. Reading an array decodes each element with fromStoredJson, where one bad clip fails
 * the whole array, and then passes the result to makeIdsDistinct. Writing goes clip by clip
 * through toStoredJson, and encodeArray adds a check for non-finite numbers before it gives text.
 * Path and display name pass through PathText in both directions, so the two sides must change
 * together.
 */
#include "compose/MixTrack.h"

#include "platform/files/Paths.h"
#include "platform/formats/JsonDecode.h"
#include "platform/formats/PathText.h"
#include "platform/formats/Uuid.h"
#include "platform/queues/Log.h"

#include <set>

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Paths are bytes; the stored form keeps any of them through the PathText escape.
std::string pathFromJson(const json& value, const std::string& key) {
  std::string text;
  JsonDecode::decodeValue(value, key, text);
  auto bytes = PathText::fromJson(text);
  // The dereference below relies on fail not returning.
  if (!bytes) JsonDecode::fail(key, "a path");
  return *bytes;
}

// An explicit null counts as absent, so a stored null id gets a fresh UUID just as a missing one
// does.
bool present(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && !it->is_null();
}

}  // namespace

MixTrack MixTrack::fromStoredJson(const json& value) {
  using JsonDecode::read;
  JsonDecode::requireObject(value);
  if (!present(value, "path")) throw JsonDecode::DecodeError("key 'path' is missing");
  MixTrack t;
  t.path = pathFromJson(value["path"], "path");
  if (present(value, "id")) {
    read(value, "id", t.id);
  } else {
    t.id = Uuid::make();
  }
  t.displayName =
      present(value, "displayName") ? pathFromJson(value["displayName"], "displayName") : Paths::lastComponent(t.path);
  read(value, "trimStart", t.trimStart);
  read(value, "trimEnd", t.trimEnd);
  // Has to stand between the two reads: trimEnd must be known, and a stored sourceDuration must
  // still win. With trimEnd 12.5 and no sourceDuration the result is 12.5.
  t.sourceDuration = t.trimEnd;
  read(value, "sourceDuration", t.sourceDuration);
  read(value, "offsetSeconds", t.offsetSeconds);
  read(value, "gain", t.gain);
  // Only the upper end is held: 20 becomes about 15.85, while -1 stays -1 and is made silent later
  // by playerVolume.
  t.gain = t.clampedGain();
  read(value, "pan", t.pan);
  t.pan = t.clampedPan();
  read(value, "muted", t.muted);
  read(value, "soloed", t.soloed);
  read(value, "fadeCurve", t.fadeCurve);
  read(value, "fadeInSeconds", t.fadeInSeconds);
  read(value, "fadeOutSeconds", t.fadeOutSeconds);
  read(value, "selectionStart", t.selectionStart);
  read(value, "selectionEnd", t.selectionEnd);
  return t;
}

ordered_json MixTrack::toStoredJson() const {
  ordered_json j = ordered_json::object();
  j["id"] = id;
  j["path"] = PathText::toJson(path);
  j["displayName"] = PathText::toJson(displayName);
  j["trimStart"] = trimStart;
  j["trimEnd"] = trimEnd;
  j["sourceDuration"] = sourceDuration;
  j["offsetSeconds"] = offsetSeconds;
  j["gain"] = gain;
  // Clamped again because pan can be set after reading; 1.5 is stored as 1. Gain is written as it
  // stands.
  j["pan"] = clampedPan();
  j["muted"] = muted;
  j["soloed"] = soloed;
  if (fadeCurve) j["fadeCurve"] = *fadeCurve;
  j["fadeInSeconds"] = fadeInSeconds;
  j["fadeOutSeconds"] = fadeOutSeconds;
  if (selectionStart) j["selectionStart"] = *selectionStart;
  if (selectionEnd) j["selectionEnd"] = *selectionEnd;
  return j;
}

json MixTrack::toJSONObject() const {
  // The page form is the stored form without the pan, which the page does not edit.
  json j = toStoredJson();
  j.erase("pan");
  return j;
}

bool MixTrack::anySoloed(const std::vector<MixTrack>& tracks) {
  for (const auto& track : tracks) {
    if (track.soloed) return true;
  }
  return false;
}

std::vector<MixTrack> MixTrack::arrayFromStoredJson(const json& value) {
  if (!value.is_array()) throw JsonDecode::DecodeError("not a JSON array");
  std::vector<MixTrack> tracks;
  tracks.reserve(value.size());
  for (const auto& element : value) tracks.push_back(fromStoredJson(element));
  makeIdsDistinct(tracks);
  return tracks;
}

void MixTrack::makeIdsDistinct(std::vector<MixTrack>& tracks) {
  std::set<std::string> seen;
  for (auto& track : tracks) {
    // The first holder of an id keeps it: A, B, A becomes A, B and a new UUID.
    if (seen.insert(track.id).second) continue;
    std::string repeated = track.id;
    // The new id enters the same set, so a later clip that happens to hold it is the one renamed.
    do {
      track.id = Uuid::make();
    } while (!seen.insert(track.id).second);
    Log::writef("TAMBRELIX: mix clip id %s repeats; the later clip is now %s", repeated.c_str(), track.id.c_str());
  }
}

ordered_json MixTrack::arrayToStoredJson(const std::vector<MixTrack>& tracks) {
  ordered_json array = ordered_json::array();
  for (const auto& track : tracks) array.push_back(track.toStoredJson());
  return array;
}

Expected<std::string> MixTrack::encodeArray(const std::vector<MixTrack>& tracks) {
  ordered_json array = arrayToStoredJson(tracks);
  // JSON has no place for a non-finite number: it would be written as null and fail the next read.
  if (!JsonDecode::allNumbersFinite(array)) return Failure("a clip holds a number that is not finite");
  return array.dump(2) + "\n";
}
