#include "menubar/CardDefaults.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/formats/JsonDecode.h"

#include <nlohmann/json.hpp>

namespace CardDefaults {

bool flag(const std::string& path, const std::string& key) {
  auto value = JsonDecode::objectInFile(path);
  auto it = value.find(key);
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

bool setNumber(const std::string& path, const std::string& key, double value) {
  auto all = JsonDecode::objectInFile(path);
  all[key] = value;
  FileIO::createDirectories(Paths::parent(path)).ignore("the write below reports a folder that is missing");
  return !FileIO::writeJsonAtomically(path, all);
}

}  // namespace CardDefaults
