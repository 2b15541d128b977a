#include "library/LibraryFile.h"

#include "platform/formats/PathText.h"

namespace {

template <class T>
bool take(const nlohmann::json& json, const char* key, T& out) {
  auto it = json.find(key);
  if (it == json.end()) return false;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else if constexpr (std::is_integral_v<T>) {
    if (!it->is_number_integer()) return false;
  } else {
    if (!it->is_number()) return false;
  }
  out = it->get<T>();
  return true;
}

// Paths and the names cut from them may hold any bytes (see PathText).
bool takePath(const nlohmann::json& json, const char* key, std::string& out) {
  std::string text;
  if (!take(json, key, text)) return false;
  auto bytes = PathText::fromJson(text);
  if (!bytes) return false;
  out = std::move(*bytes);
  return true;
}

}  // namespace

nlohmann::json LibraryFile::toJson() const {
  return {{"name", PathText::toJson(name)},
          {"path", PathText::toJson(path)},
          {"folderName", PathText::toJson(folderName)},
          {"format", format},
          {"sizeBytes", sizeBytes},
          {"duration", duration},
          {"sampleRate", sampleRate},
          {"bitDepth", bitDepth},
          {"channels", channels},
          {"modifiedAt", modifiedAt}};
}

std::optional<LibraryFile> LibraryFile::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  LibraryFile file;
  bool ok = takePath(json, "name", file.name) && takePath(json, "path", file.path) &&
            takePath(json, "folderName", file.folderName) && take(json, "format", file.format) &&
            take(json, "sizeBytes", file.sizeBytes) && take(json, "duration", file.duration) &&
            take(json, "sampleRate", file.sampleRate) && take(json, "bitDepth", file.bitDepth) &&
            take(json, "channels", file.channels);
  if (!ok) return std::nullopt;
  auto it = json.find("modifiedAt");
  if (it != json.end() && !it->is_null()) {
    if (!it->is_number()) return std::nullopt;
    file.modifiedAt = it->get<double>();
  }
  return file;
}

nlohmann::json LibraryFolder::toJson() const {
  return {{"name", PathText::toJson(name)}, {"path", PathText::toJson(path)}};
}

std::optional<LibraryFolder> LibraryFolder::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  LibraryFolder folder;
  if (!takePath(json, "name", folder.name) || !takePath(json, "path", folder.path)) {
    return std::nullopt;
  }
  return folder;
}
