#pragma once
// Which project folders are missing (volume not mounted, folder moved or deleted): the pure rule.
#include "projects/ProjectFolder.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace ProjectAvailability {

// The paths of the projects for which exists answers false.
std::set<std::string> missingPaths(const std::vector<ProjectFolder>& projects,
                                   const std::function<bool(const std::string&)>& exists);

// A folder is at the path (links followed); a plain file there counts as missing. Presence only:
// whether the folder may serve as a root is RootPolicy's question.
bool folderExists(const std::string& path);

}  // namespace ProjectAvailability
