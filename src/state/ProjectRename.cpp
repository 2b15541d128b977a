#include "state/ProjectRename.h"

#include "state/PathAliases.h"

namespace ProjectRename {
namespace {

std::string withoutTrailingSlash(std::string folder) {
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::optional<std::string> rebase(const std::string& path, const std::string& from, const std::string& to) {
  auto olds = PathAliases::pathAliases(withoutTrailingSlash(from));
  auto news = PathAliases::pathAliases(withoutTrailingSlash(to));
  for (size_t i = 0; i < olds.size() && i < news.size(); ++i) {
    const std::string& old = olds[i];
    if (path == old) return news[i];
    if (path.size() > old.size() && path.compare(0, old.size(), old) == 0 && path[old.size()] == '/') {
      return news[i] + path.substr(old.size());
    }
  }
  return std::nullopt;
}

}  // namespace ProjectRename
