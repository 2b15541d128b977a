#pragma once
// The user-defaults file ("defaults.json"): one JSON object of small keys several parts keep
// (the main window's frame, the menu-bar card's values, effect editors' sizes). Each write reads
// the whole object, changes its keys and writes it back, on the store writer's queue: the main
// thread, where these keys change, never waits for the disk.
#include "platform/files/Expected.h"
#include "platform/queues/Clock.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace DefaultsFile {

// The object to change and write back: empty when the file is missing or empty. A file that is
// not an object (damaged, or not JSON at all) is copied aside first, as every state file is
// before it is replaced; a failure when no copy could be made, and the file must then stay.
Expected<nlohmann::json> objectForRewrite(const std::string& path, Clock::Date now = Clock::now());

// Sets key to value in the file (its folder made when missing), written atomically off the main
// thread. Keys set while an earlier write of the file waits go out with the next write, so none
// is lost when a newer write takes a waiting one's place. done hears, on the main thread, the
// outcome of the write that carried the key.
void setKey(const std::string& path, const std::string& key, const nlohmann::json& value,
            std::function<void(const Failure&)> done = {});

// The object in the file with the keys still on their way to it laid over it: what the file
// holds once they land. Not an object, or unreadable: the keys on their way alone.
nlohmann::json read(const std::string& path);

}  // namespace DefaultsFile
