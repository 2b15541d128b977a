#include "menubar/CardDefaults.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/formats/JsonDecode.h"
#include "state/DefaultsFile.h"

#include <nlohmann/json.hpp>

namespace CardDefaults {

bool flag(const std::string& path, const std::string& key) {
  auto value = JsonDecode::objectInFile(path);
  auto it = value.find(key);
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

bool setNumber(const std::string& path, const std::string& key, double value) {
  return !DefaultsFile::setKey(path, key, value);
}

}  // namespace CardDefaults
