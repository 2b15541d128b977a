#pragma once
// Re-testing folders and projects that are offline, or may have gone offline since. Without a
// status, RootPolicy::status with the user's places resolved once per call.
#include "state/RootPolicy.h"

#include <set>
#include <string>
#include <vector>

namespace OfflineRecheck {

// The offline paths that are usable now, sorted.
std::vector<std::string> nowAvailable(const std::set<std::string>& offline, const RootPolicy::StatusOf& status = {});
// The absolute paths among these that are offline now, in their order.
std::vector<std::string> offlineAmong(const std::vector<std::string>& paths, const RootPolicy::StatusOf& status = {});
// offlineAmong without the paths already known to be offline.
std::vector<std::string> newlyOffline(const std::vector<std::string>& paths,
                                      const std::set<std::string>& alreadyOffline,
                                      const RootPolicy::StatusOf& status = {});

}  // namespace OfflineRecheck
