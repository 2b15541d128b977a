#include "app/CopyJournalLaunch.h"

#include "bridge/NativeBridge.h"
#include "bridge/ProjectHandlers.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "projects/SafeCopy.h"

namespace CopyJournalLaunch {

std::string journalFolder() { return Paths::join(Folders::supportFolder(), "copy-temps"); }

std::vector<std::string> copyDestinations(NativeBridge& bridge) {
  std::vector<std::string> folders;
  for (const auto& project : bridge.projectStore().projects()) folders.push_back(project.path);
  for (const auto& folder : bridge.library().folders()) folders.push_back(folder.path);
  folders.push_back(ProjectHandlers::exportDropFolder(bridge));
  return folders;
}

int start(NativeBridge& bridge) {
  SafeCopy::setJournalDirectory(journalFolder());
  return SafeCopy::sweepOrphans(copyDestinations(bridge));
}

void quit() { SafeCopy::cleanUpForTermination(); }

}  // namespace CopyJournalLaunch
