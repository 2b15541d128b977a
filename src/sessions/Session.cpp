#include "sessions/Session.h"

#include "platform/formats/JsonDecode.h"
#include "platform/os/FileIO.h"

using nlohmann::json;

// Found by argument-dependent lookup from the JsonDecode templates.
static void decodeValue(const json& v, const std::string&, Session::Folder& out) {
  JsonDecode::requireObject(v);
  JsonDecode::require(v, "name", out.name);
  JsonDecode::require(v, "path", out.path);
}

static void decodeValue(const json& v, const std::string&, Session::Project& out) {
  JsonDecode::requireObject(v);
  JsonDecode::require(v, "name", out.name);
  JsonDecode::require(v, "path", out.path);
  JsonDecode::read(v, "parentPath", out.parentPath);
}

namespace {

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
  if (const json* files = objects(value, "files", false)) session.files.assign(files->begin(), files->end());
  JsonDecode::read(value, "projects", session.projects);
  if (const json* compositions = objects(value, "compositions", true)) {
    session.compositions.emplace();
    for (auto it = compositions->begin(); it != compositions->end(); ++it)
      (*session.compositions)[it.key()] = it.value();
  }
  JsonDecode::read(value, "compositionSavedAt", session.compositionSavedAt);
  if (const json* tracks = objects(value, "mixTracks", false))
    session.mixTracks.emplace(tracks->begin(), tracks->end());
  return session;
}

std::optional<Session> Session::load(const std::string& path) {
  auto bytes = FileIO::read(path);
  if (!bytes) return std::nullopt;
  auto value = JsonDecode::parse(*bytes);
  if (!value) return std::nullopt;
  try {
    return fromJson(*value);
  } catch (const JsonDecode::DecodeError&) {
    return std::nullopt;
  }
}
