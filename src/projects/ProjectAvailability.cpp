/*
 * Collects the paths of the projects that a caller-supplied test finds missing, with a directory
 * check as the ready-made test; injecting the test keeps the rule free of disk access.
 */
#include "projects/ProjectAvailability.h"

#include "platform/files/FileIO.h"

namespace ProjectAvailability {

std::set<std::string> missingPaths(const std::vector<ProjectFolder>& projects,
                                   const std::function<bool(const std::string&)>& exists) {
  std::set<std::string> missing;
  for (const auto& project : projects)
    if (!exists(project.path)) missing.insert(project.path);
  return missing;
}

bool folderExists(const std::string& path) { return FileIO::isDirectory(path); }

}  // namespace ProjectAvailability
