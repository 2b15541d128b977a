#include "menubar/CardDefaults.h"

#include "platform/formats/JsonDecode.h"
#include "platform/os/FileIO.h"
#include "platform/os/Paths.h"

#include <nlohmann/json.hpp>

namespace CardDefaults {

namespace {

nlohmann::json load(const std::string& path) {
  auto bytes = FileIO::read(path);
  auto value = bytes ? JsonDecode::parse(*bytes) : std::nullopt;
  return value && value->is_object() ? std::move(*value) : nlohmann::json::object();
}

}  // namespace

bool flag(const std::string& path, const std::string& key) {
  auto value = load(path);
  auto it = value.find(key);
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

bool setNumber(const std::string& path, const std::string& key, double value) {
  auto all = load(path);
  all[key] = value;
  FileIO::createDirectories(Paths::parent(path));
  return !FileIO::writeJsonAtomically(path, all);
}

}  // namespace CardDefaults
