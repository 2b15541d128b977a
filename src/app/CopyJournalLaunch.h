#pragma once
// What launch and quit do with the safe copy's crash journal: the launch points it at the support
// folder and sweeps what killed copies left; the quit cancels running copies and imports.
#include <string>

namespace CopyJournalLaunch {

// <support folder>/copy-temps
std::string journalFolder();
// Before any copy of this run starts; answers how many partial copies went.
int start();
// The hidden partial files of copies still running go with them.
void quit();

}  // namespace CopyJournalLaunch
