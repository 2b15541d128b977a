#include "bridge/session/StartupRoots.h"

#include "bridge/NativeBridge.h"
#include "bridge/projects/ProjectHandlers.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "state/RootPolicy.h"

#include <set>

namespace StartupRoots {
namespace {

// The render folders, the online cache, and every stored folder usable as a root now.
std::vector<std::string> startupFolders(NativeBridge& bridge) {
  std::vector<std::string> folders;
  // Renders are handed to the page for previews, drags and copies after they are made.
  if (auto base = Folders::temporaryBase())
    for (const char* name : {"TAMBRELIX-Reverse", "TAMBRELIX-Exports"}) folders.push_back(Paths::join(*base, name));
  // The online sources' cache, whose files previews of online sounds play from.
  folders.push_back(Paths::join(Folders::cacheHome(), "TAMBRELIX/online"));
  auto stored = [&](const std::string& path) {
    if (RootPolicy::status(path).kind == RootPolicy::Status::Kind::usable) folders.push_back(path);
  };
  for (const auto& folder : bridge.library().folders()) stored(folder.path);
  for (const auto& project : bridge.projectStore().projects()) stored(project.path);
  const auto& settings = bridge.settingsStore().settings();
  if (settings.projectsRootPath) stored(*settings.projectsRootPath);
  stored(ProjectHandlers::exportDropFolder(bridge));
  return folders;
}

}  // namespace

void admit(NativeBridge& bridge) {
  for (const auto& folder : startupFolders(bridge)) bridge.allowedRoots().add(folder);
}

void admitAfterStartupChoice(NativeBridge& bridge) {
  auto& roots = bridge.allowedRoots();
  const auto folders = startupFolders(bridge);
  std::set<std::string> kept;
  for (const auto& folder : folders) kept.insert(Paths::standardized(folder));
  // The previous run's library folders and projects went with a new session.
  for (const auto& root : roots.roots())
    if (!kept.count(root)) roots.remove(root);
  for (const auto& folder : folders) roots.add(folder);
}

}  // namespace StartupRoots
