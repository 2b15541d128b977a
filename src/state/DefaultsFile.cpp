#include "state/DefaultsFile.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/formats/JsonDecode.h"
#include "platform/queues/Log.h"
#include "state/UnreadableStateBackup.h"

namespace DefaultsFile {

Expected<nlohmann::json> objectForRewrite(const std::string& path, Clock::Date now) {
  if (!FileIO::existsNoFollow(path)) return nlohmann::json::object();
  auto bytes = FileIO::read(path);
  if (bytes && bytes->empty()) return nlohmann::json::object();
  if (bytes) {
    auto value = JsonDecode::parse(*bytes);
    if (value && value->is_object()) return std::move(*value);
  }
  if (!UnreadableStateBackup::keepCopy(path, now))
    return Failure(Paths::lastComponent(path) + " could not be read and no copy of it could be kept");
  Log::write("TAMBRELIX: " + Paths::lastComponent(path) + " unreadable - a copy was kept");
  return nlohmann::json::object();
}

Failure setKey(const std::string& path, const std::string& key, const nlohmann::json& value) {
  auto all = objectForRewrite(path);
  if (!all) return all.failure();
  (*all)[key] = value;
  if (auto failure = FileIO::createDirectories(Paths::parent(path))) return failure;
  return FileIO::writeJsonAtomically(path, *all);
}

}  // namespace DefaultsFile
