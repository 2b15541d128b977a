#include "app/CopyJournalLaunch.h"

#include "platform/os/Folders.h"
#include "platform/os/Paths.h"
#include "projects/SafeCopy.h"

namespace CopyJournalLaunch {

std::string journalFolder() { return Paths::join(Folders::supportFolder(), "copy-temps"); }

int start() {
  SafeCopy::setJournalDirectory(journalFolder());
  return SafeCopy::sweepOrphans();
}

void quit() { SafeCopy::cleanUpForTermination(); }

}  // namespace CopyJournalLaunch
