#include "bridge/OnlineSources.h"

#include "platform/os/FileIO.h"
#include "platform/os/Folders.h"
#include "platform/os/Paths.h"

#include <filesystem>

namespace OnlineSources {

namespace {
std::vector<std::shared_ptr<OnlineSource>>& registry() {
  static std::vector<std::shared_ptr<OnlineSource>> sources;
  return sources;
}
}  // namespace

const std::vector<std::shared_ptr<OnlineSource>>& all() { return registry(); }

void install(std::vector<std::shared_ptr<OnlineSource>> sources) { registry() = std::move(sources); }

std::shared_ptr<OnlineSource> source(const std::string& id) {
  if (id.empty()) return nullptr;
  for (const auto& s : registry())
    if (s->id() == id) return s;
  return nullptr;
}

std::shared_ptr<OnlineSource> sourceForPath(const std::string& path) {
  for (const auto& s : registry()) {
    std::string prefix = s->id() + "://";
    if (path.compare(0, prefix.size(), prefix) == 0) return s;
  }
  return nullptr;
}

std::string cacheDirectory(const std::string& id) {
  std::string base = Folders::cacheHome();
  if (base.empty()) base = std::filesystem::temp_directory_path().string();
  const std::string folder = Paths::join(base, "TAMBRELIX/online/" + id);
  (void)FileIO::createDirectories(folder);
  return folder;
}

}  // namespace OnlineSources
