#include "state/RecentSessions.h"

#include "platform/os/Folders.h"
#include "platform/os/Paths.h"

#include <unistd.h>
#include <set>

namespace RecentSessions {
namespace {

std::string currentFolder() {
  char buffer[4096];
  if (::getcwd(buffer, sizeof buffer)) return buffer;
  return "/";
}

}  // namespace

std::string normalized(const std::string& path) {
  std::string absolute = !path.empty() && path[0] == '/' ? path : Paths::join(currentFolder(), path);
  return Paths::standardized(absolute);
}

bool isInternal(const std::string& path, const std::optional<std::string>& templatePath,
                const std::optional<std::string>& appSupport) {
  std::string support = normalized(appSupport.value_or(Folders::supportFolder()));
  std::string p = normalized(path);
  if (Paths::hasPrefixFolder(p, support)) return true;
  return templatePath && !templatePath->empty() && p == normalized(*templatePath);
}

std::vector<std::string> sanitized(const std::vector<std::string>& paths,
                                   const std::optional<std::string>& templatePath,
                                   const std::optional<std::string>& appSupport) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const auto& path : paths) {
    if (path.empty() || isInternal(path, templatePath, appSupport)) continue;
    if (!seen.insert(normalized(path)).second) continue;
    kept.push_back(path);
  }
  return kept;
}

}  // namespace RecentSessions
