#pragma once
// The user-defaults file ("defaults.json"): one JSON object of small keys several parts keep
// (the main window's frame, the menu-bar card's values). Each writer reads the whole object,
// changes its keys and writes it back.
#include "platform/files/Expected.h"
#include "platform/queues/Clock.h"

#include <nlohmann/json.hpp>

#include <string>

namespace DefaultsFile {

// The object to change and write back: empty when the file is missing or empty. A file that is
// not an object (damaged, or not JSON at all) is copied aside first, as every state file is
// before it is replaced; a failure when no copy could be made, and the file must then stay.
Expected<nlohmann::json> objectForRewrite(const std::string& path, Clock::Date now = Clock::now());

// objectForRewrite with key set to value, written atomically (its folder made when missing).
Failure setKey(const std::string& path, const std::string& key, const nlohmann::json& value);

}  // namespace DefaultsFile
