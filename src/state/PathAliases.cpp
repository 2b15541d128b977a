#include "state/PathAliases.h"

namespace PathAliases {
namespace {

bool isAtOrBelow(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

}  // namespace

std::vector<std::string> pathAliases(const std::string& path) {
  for (const char* folder : {"/var", "/tmp", "/etc"}) {
    if (isAtOrBelow(path, folder)) return {path, "/private" + path};
  }
  if (path.rfind("/private/", 0) == 0) return {path, path.substr(8)};
  return {path};
}

}  // namespace PathAliases
