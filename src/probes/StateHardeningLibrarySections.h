#pragma once
// The library sections of "--state-hardening-probe": a disk unplugged while the library is open,
// and the background metadata fill when a disk goes away in the middle of it.
#include <string>

#include "probes/StateCheck.h"

namespace StateHardeningLibrarySections {

// Each prints its header, works in its own folders under probeFolder and on a temporary library
// database whose file it leaves in databaseFile for the caller to delete.
void diskUnplugged(const std::string& probeFolder, const StateCheck& check, std::string& databaseFile);
void backgroundFill(const std::string& probeFolder, const StateCheck& check, std::string& databaseFile);

}  // namespace StateHardeningLibrarySections
