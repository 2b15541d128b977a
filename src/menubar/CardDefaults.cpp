/*
 * Reads a boolean and writes a number under a key in a defaults file.
 */
#include "menubar/CardDefaults.h"

#include "platform/queues/Log.h"
#include "state/DefaultsFile.h"

#include <nlohmann/json.hpp>

namespace CardDefaults {

bool flag(const std::string& path, const std::string& key) {
  auto value = DefaultsFile::read(path);
  auto it = value.find(key);
  // get<bool>() throws on a value of another type, so is_boolean() has to come first.
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

void setNumber(const std::string& path, const std::string& key, double value) {
  DefaultsFile::setKey(path, key, value, [key](const Failure& failure) {
    if (failure) Log::write("TAMBRELIX: the card's " + key + " could not be kept: " + *failure);
  });
}

}  // namespace CardDefaults
