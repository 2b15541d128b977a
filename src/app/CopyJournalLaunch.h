#pragma once
// What launch and quit do with the safe copy's crash journal: the launch points it at the support
// folder and sweeps what killed copies left; the quit cancels running copies and imports.
#include <string>
#include <vector>

class NativeBridge;

namespace CopyJournalLaunch {

// <support folder>/copy-temps
std::string journalFolder();
// The folders copies go to: the allowed roots, the listed projects, the library folders, the
// projects root, the drop folder and the online sources' download folders.
std::vector<std::string> copyDestinations(NativeBridge& bridge);
// Before any copy of this run starts, once the bridge holds the stored folders; answers how many
// partial copies went.
int start(NativeBridge& bridge);
// The hidden partial files of copies still running go with them.
void quit();

}  // namespace CopyJournalLaunch
