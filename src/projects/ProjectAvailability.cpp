#include "projects/ProjectAvailability.h"

#include "state/RootPolicy.h"

namespace ProjectAvailability {

std::set<std::string> missingPaths(const std::vector<ProjectFolder>& projects,
                                   const std::function<bool(const std::string&)>& exists) {
  std::set<std::string> missing;
  for (const auto& project : projects)
    if (!exists(project.path)) missing.insert(project.path);
  return missing;
}

bool isAvailable(const std::string& path) { return RootPolicy::status(path).kind == RootPolicy::Status::Kind::usable; }

}  // namespace ProjectAvailability
