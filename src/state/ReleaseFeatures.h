#pragma once
// The release feature flags handed to the page; every one is off in this release.
#include <nlohmann/json.hpp>

namespace ReleaseFeatures {
// {"preview", "soundstack", "commons", "online"} as booleans.
nlohmann::json forJS();
}  // namespace ReleaseFeatures
