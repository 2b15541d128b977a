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

// The root rule finds the folder usable: a folder is there (links followed) in a place a root may
// be. A plain file there counts as missing.
bool isAvailable(const std::string& path);

}  // namespace ProjectAvailability
