#include "bridge/session/StartupRoots.h"

#include "bridge/NativeBridge.h"
#include "bridge/projects/ProjectHandlers.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/queues/PoolWhileLoopTurns.h"
#include "state/AllowedRoots.h"
#include "state/RootPolicy.h"

#include <set>

namespace StartupRoots {
namespace {

// The render folders, the online cache, and every stored folder usable as a root now, in the form
// roots keep them. Each stored folder asks the disk: the main loop runs while the pool does it.
std::vector<std::string> startupFolders(NativeBridge& bridge) {
  std::vector<std::string> own;
  // Renders are handed to the page for previews, drags and copies after they are made.
  if (auto base = Folders::temporaryBase())
    for (const char* name : {"TAMBRELIX-Reverse", "TAMBRELIX-Exports"}) own.push_back(Paths::join(*base, name));
  // The online sources' cache, whose files previews of online sounds play from.
  own.push_back(Paths::join(Folders::cacheHome(), "TAMBRELIX/online"));
  std::vector<std::string> stored;
  for (const auto& folder : bridge.library().folders()) stored.push_back(folder.path);
  for (const auto& project : bridge.projectStore().projects()) stored.push_back(project.path);
  const auto& settings = bridge.settingsStore().settings();
  if (settings.projectsRootPath) stored.push_back(*settings.projectsRootPath);
  stored.push_back(ProjectHandlers::exportDropFolder(bridge));
  auto work = [own = std::move(own), stored = std::move(stored)] {
    auto folders = own;
    const auto status = RootPolicy::statusesNamedBy(RootPolicy::Namer::user);
    for (const auto& path : stored)
      if (status(path).kind == RootPolicy::Status::Kind::usable) folders.push_back(path);
    return AllowedRoots::admissible(folders);
  };
  return PoolWhileLoopTurns::result(std::move(work));
}

}  // namespace

void admit(NativeBridge& bridge) { bridge.allowedRoots().addAdmitted(startupFolders(bridge)); }

void admitAfterStartupChoice(NativeBridge& bridge) {
  auto& roots = bridge.allowedRoots();
  const auto folders = startupFolders(bridge);
  const std::set<std::string> kept(folders.begin(), folders.end());
  // The previous run's library folders and projects went with a new session.
  for (const auto& root : roots.roots())
    if (!kept.count(root)) roots.remove(root);
  roots.addAdmitted(folders);
}

}  // namespace StartupRoots
