#include "library/LibraryFile.h"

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

}  // namespace

nlohmann::json LibraryFile::toJson() const {
  return {{"name", name},         {"path", path},
          {"folderName", folderName}, {"format", format},
          {"sizeBytes", sizeBytes},   {"duration", duration},
          {"sampleRate", sampleRate}, {"bitDepth", bitDepth},
          {"channels", channels},     {"modifiedAt", modifiedAt}};
}

std::optional<LibraryFile> LibraryFile::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  LibraryFile file;
  bool ok = take(json, "name", file.name) && take(json, "path", file.path) &&
            take(json, "folderName", file.folderName) && take(json, "format", file.format) &&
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

nlohmann::json LibraryFolder::toJson() const { return {{"name", name}, {"path", path}}; }

std::optional<LibraryFolder> LibraryFolder::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  LibraryFolder folder;
  if (!take(json, "name", folder.name) || !take(json, "path", folder.path)) return std::nullopt;
  return folder;
}
