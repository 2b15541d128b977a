#include "app/CopyJournalLaunch.h"

#include "bridge/NativeBridge.h"
#include "bridge/projects/ProjectHandlers.h"
#include "library/ScanFilters.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "projects/SafeCopy.h"

namespace CopyJournalLaunch {

std::string journalFolder() { return Paths::join(Folders::supportFolder(), "copy-temps"); }

std::vector<std::string> copyDestinations(NativeBridge& bridge) {
  // Copies go to the folders the page may name, and the page names only what start-up and the
  // stores make allowed roots.
  std::vector<std::string> folders = bridge.allowedRoots().roots();
  for (const auto& project : bridge.projectStore().projects()) folders.push_back(project.path);
  for (const auto& folder : bridge.library().folders()) folders.push_back(folder.path);
  folders.push_back(bridge.projectStore().projectsRoot());
  folders.push_back(ProjectHandlers::exportDropFolder(bridge));
  for (const auto& online : LibraryScanner::onlineDownloadFolders()) folders.push_back(online);
  return folders;
}

int start(NativeBridge& bridge) {
  SafeCopy::setJournalDirectory(journalFolder());
  return SafeCopy::sweepOrphans(copyDestinations(bridge));
}

void quit() { SafeCopy::cleanUpForTermination(); }

}  // namespace CopyJournalLaunch
