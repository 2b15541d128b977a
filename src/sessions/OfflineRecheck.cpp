#include "sessions/OfflineRecheck.h"

namespace OfflineRecheck {

using Kind = RootPolicy::Status::Kind;

namespace {

RootPolicy::StatusOf orUsersRule(const RootPolicy::StatusOf& status) {
  return status ? status : RootPolicy::statusesNamedBy(RootPolicy::Namer::user);
}

}  // namespace

std::vector<std::string> nowAvailable(const std::set<std::string>& offline, const RootPolicy::StatusOf& given) {
  const auto status = orUsersRule(given);
  std::vector<std::string> back;
  for (const auto& path : offline)
    if (status(path).kind == Kind::usable) back.push_back(path);
  return back;
}

std::vector<std::string> offlineAmong(const std::vector<std::string>& paths, const RootPolicy::StatusOf& given) {
  const auto status = orUsersRule(given);
  std::vector<std::string> offline;
  for (const auto& path : paths)
    if (!path.empty() && path[0] == '/' && status(path).kind == Kind::offline) offline.push_back(path);
  return offline;
}

std::vector<std::string> newlyOffline(const std::vector<std::string>& paths,
                                      const std::set<std::string>& alreadyOffline, const RootPolicy::StatusOf& status) {
  auto offline = offlineAmong(paths, status);
  std::erase_if(offline, [&](const std::string& path) { return alreadyOffline.count(path) > 0; });
  return offline;
}

}  // namespace OfflineRecheck
