#include "sessions/Session.h"

#include "compose/MixTrack.h"
#include "compose/TrackComposition.h"
#include "library/LibraryFile.h"
#include "platform/files/FileIO.h"
#include "platform/formats/JsonDecode.h"
#include "platform/formats/PathText.h"
#include "platform/queues/MainThreadGuard.h"

#include <atomic>
#include <type_traits>

using nlohmann::json;

namespace {

// Paths and the names cut from them may hold any bytes: the file keeps them in the PathText form,
// which leaves every UTF-8 path as it is, so files written before it read the same. A NUL would
// cut the path short where the system reads it.
std::string pathBytes(const std::string& text, const std::string& key) {
  auto bytes = PathText::fromJson(text);
  if (!bytes || bytes->find('\0') != std::string::npos) JsonDecode::fail(key, "a path");
  return std::move(*bytes);
}

void requirePath(const json& v, const char* key, std::string& out) {
  JsonDecode::require(v, key, out);
  out = pathBytes(out, key);
}

template <class T>
std::map<std::string, T> pathKeyed(const std::map<std::string, T>& stored, const std::string& key) {
  std::map<std::string, T> out;
  for (const auto& [text, value] : stored) out[pathBytes(text, key)] = value;
  return out;
}

}  // namespace

// Found by argument-dependent lookup from the JsonDecode templates.
static void decodeValue(const json& v, const std::string&, Session::Folder& out) {
  JsonDecode::requireObject(v);
  requirePath(v, "name", out.name);
  requirePath(v, "path", out.path);
}

static void decodeValue(const json& v, const std::string&, Session::Project& out) {
  JsonDecode::requireObject(v);
  requirePath(v, "name", out.name);
  requirePath(v, "path", out.path);
  JsonDecode::read(v, "parentPath", out.parentPath);
  if (out.parentPath) out.parentPath = pathBytes(*out.parentPath, "parentPath");
}

namespace {

// The clips as stored, ids as they are; the first that does not decode throws.
std::vector<MixTrack> tracksOf(const std::vector<json>& stored) {
  std::vector<MixTrack> decoded;
  for (const auto& raw : stored) {
    try {
      decoded.push_back(MixTrack::fromStoredJson(raw));
    } catch (const std::exception& failure) {
      throw JsonDecode::DecodeError("mix clip " + std::to_string(decoded.size() + 1) +
                                    " can't be read: " + failure.what());
    }
  }
  return decoded;
}

// A present key must hold a list (or, with byKey, a map) of JSON objects.
const json* objects(const json& session, const char* key, bool byKey) {
  auto it = session.find(key);
  if (it == session.end() || it->is_null()) return nullptr;
  if (byKey ? !it->is_object() : !it->is_array()) JsonDecode::fail(key, byKey ? "an object" : "an array");
  for (const auto& element : *it) {
    if (!element.is_object()) JsonDecode::fail(key, "made of objects");
  }
  return &*it;
}

}  // namespace

Session Session::fromJson(const json& value) {
  JsonDecode::requireObject(value);
  Session session;
  JsonDecode::read(value, "transportOrder", session.transportOrder);
  JsonDecode::read(value, "transportHidden", session.transportHidden);
  JsonDecode::read(value, "transportJumboPriority", session.transportJumboPriority);
  JsonDecode::read(value, "folders", session.folders);
  if (const json* files = objects(value, "files", false)) {
    for (const auto& file : *files)
      if (!LibraryFile::fromJson(file)) JsonDecode::fail("files", "made of file records");
    session.files.assign(files->begin(), files->end());
  }
  JsonDecode::read(value, "projects", session.projects);
  if (const json* compositions = objects(value, "compositions", true)) {
    session.compositions.emplace();
    for (auto it = compositions->begin(); it != compositions->end(); ++it)
      (*session.compositions)[pathBytes(it.key(), "compositions")] = it.value();
  }
  JsonDecode::read(value, "compositionSavedAt", session.compositionSavedAt);
  if (session.compositionSavedAt)
    session.compositionSavedAt = pathKeyed(*session.compositionSavedAt, "compositionSavedAt");
  if (const json* tracks = objects(value, "mixTracks", false))
    session.mixTracks.emplace(tracks->begin(), tracks->end());
  JsonDecode::read(value, "savedAt", session.savedAt);
  // Every reader sees the same answer: a file whose records do not decode is no session.
  session.decodedCompositions();
  if (session.mixTracks) tracksOf(*session.mixTracks);
  return session;
}

std::optional<std::map<std::string, TrackComposition>> Session::decodedCompositions() const {
  if (!compositions) return std::nullopt;
  std::map<std::string, TrackComposition> decoded;
  for (const auto& [path, raw] : *compositions) {
    try {
      decoded[path] = TrackComposition::fromStoredJson(raw);
    } catch (const std::exception& failure) {
      throw JsonDecode::DecodeError("the composition of " + path + " can't be read: " + failure.what());
    }
  }
  return decoded;
}

std::optional<std::vector<MixTrack>> Session::decodedMixTracks() const {
  if (!mixTracks) return std::nullopt;
  auto decoded = tracksOf(*mixTracks);
  MixTrack::makeIdsDistinct(decoded);
  return decoded;
}

Expected<Session> Session::decodeOrWhy(const std::string& bytes) {
  const std::string notASession = "the file is not a TAMBRELIX session";
  auto value = JsonDecode::parse(bytes);
  if (!value) return Failure(notASession);
  try {
    return fromJson(*value);
  } catch (const JsonDecode::DecodeError& failure) {
    return Failure(notASession + ": " + failure.what());
  }
}

std::optional<Session> Session::decode(const std::string& bytes) {
  auto session = decodeOrWhy(bytes);
  if (!session) return std::nullopt;
  return std::move(*session);
}

namespace {

constexpr int64_t standardLargestFile = int64_t(256) << 20;
std::atomic<int64_t> largestFileForTests{0};

}  // namespace

int64_t Session::largestFile() {
  const int64_t lowered = largestFileForTests.load();
  return lowered > 0 ? lowered : standardLargestFile;
}

void Session::setLargestFileForTests(int64_t bytes) { largestFileForTests.store(bytes); }

std::string Session::sizeText(int64_t bytes) {
  if (bytes >= (int64_t(1) << 20) && bytes % (int64_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  return std::to_string(bytes) + " bytes";
}

Expected<Session> Session::read(const std::string& path) {
  auto fail = [](const std::string& reason) { return Failure(reason); };
  const int64_t largest = largestFile();
  const std::string tooLarge = "the file is larger than " + sizeText(largest);
  if (FileIO::size(path).value_or(0) > largest) return fail(tooLarge);
  std::string readError;
  auto bytes = FileIO::read(path, &readError);
  if (!bytes) return fail(readError);
  // It may have grown between the look at its size and the read.
  if (static_cast<int64_t>(bytes->size()) > largest) return fail(tooLarge);
  return decodeOrWhy(*bytes);
}

namespace {

// A map's entries, whose keys are distinct, as an object. An ordered object's own insertion looks
// through every key it holds first, which made a session of many compositions quadratic to encode.
template <class Json, class Map, class Value>
Json objectOf(const Map& entries, const Value& value) {
  Json object = Json::object();
  if constexpr (std::is_same_v<Json, nlohmann::ordered_json>) {
    auto& pairs = static_cast<std::vector<std::pair<const std::string, Json>>&>(
        object.template get_ref<typename Json::object_t&>());
    pairs.reserve(entries.size());
    for (const auto& [path, entry] : entries) pairs.emplace_back(PathText::toJson(path), value(entry));
  } else {
    for (const auto& [path, entry] : entries) object[PathText::toJson(path)] = value(entry);
  }
  return object;
}

template <class Json>
Json encodedAs(const Session& s, bool withSavedAt) {
  Json out = Json::object();
  auto strings = [&](const char* key, const std::optional<std::vector<std::string>>& list) {
    if (list) out[key] = *list;
  };
  strings("transportOrder", s.transportOrder);
  strings("transportHidden", s.transportHidden);
  strings("transportJumboPriority", s.transportJumboPriority);
  out["folders"] = Json::array();
  for (const auto& folder : s.folders)
    out["folders"].push_back(Json{{"name", PathText::toJson(folder.name)}, {"path", PathText::toJson(folder.path)}});
  out["files"] = Json::array();
  for (const auto& file : s.files) out["files"].push_back(Json(file));
  out["projects"] = Json::array();
  for (const auto& project : s.projects) {
    Json entry{{"name", PathText::toJson(project.name)}, {"path", PathText::toJson(project.path)}};
    if (project.parentPath) entry["parentPath"] = PathText::toJson(*project.parentPath);
    out["projects"].push_back(std::move(entry));
  }
  if (s.compositions) {
    out["compositions"] = objectOf<Json>(*s.compositions, [](const auto& composition) { return Json(composition); });
  }
  if (s.compositionSavedAt) {
    out["compositionSavedAt"] = objectOf<Json>(*s.compositionSavedAt, [](const auto& time) { return Json(time); });
  }
  if (s.mixTracks) {
    out["mixTracks"] = Json::array();
    for (const auto& track : *s.mixTracks) out["mixTracks"].push_back(Json(track));
  }
  if (withSavedAt && s.savedAt) out["savedAt"] = *s.savedAt;
  return out;
}

}  // namespace

std::optional<std::string> Session::encoded() const {
  MainThreadGuard::check("whole-session encoding");
  auto value = encodedAs<nlohmann::ordered_json>(*this, true);
  if (!JsonDecode::allNumbersFinite(value)) return std::nullopt;
  try {
    return value.dump(2) + "\n";
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // text that is not UTF-8 outside the paths (a stored record's own)
  }
}

std::string Session::comparisonEncoding() const {
  MainThreadGuard::check("whole-session encoding");
  return encodedAs<json>(*this, false).dump(-1, ' ', false, json::error_handler_t::replace);
}
