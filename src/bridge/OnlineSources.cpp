#include "bridge/OnlineSources.h"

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

}  // namespace OnlineSources
