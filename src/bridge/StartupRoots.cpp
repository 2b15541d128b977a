#include "bridge/StartupRoots.h"

#include "bridge/NativeBridge.h"
#include "bridge/ProjectHandlers.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "state/RootPolicy.h"

namespace StartupRoots {

void admit(NativeBridge& bridge) {
  auto& roots = bridge.allowedRoots();
  // Renders are handed to the page for previews, drags and copies after they are made.
  if (auto base = Folders::temporaryBase())
    for (const char* name : {"TAMBRELIX-Reverse", "TAMBRELIX-Exports"}) roots.add(Paths::join(*base, name));
  // The online sources' cache, whose files previews of online sounds play from.
  roots.add(Paths::join(Folders::cacheHome(), "TAMBRELIX/online"));
  auto admitStored = [&](const std::string& path) {
    if (RootPolicy::status(path).kind == RootPolicy::Status::Kind::usable) roots.add(path);
  };
  for (const auto& folder : bridge.library().folders()) admitStored(folder.path);
  for (const auto& project : bridge.projectStore().projects()) admitStored(project.path);
  const auto& settings = bridge.settingsStore().settings();
  if (settings.projectsRootPath) admitStored(*settings.projectsRootPath);
  admitStored(ProjectHandlers::exportDropFolder(bridge));
}

}  // namespace StartupRoots
