#pragma once
// The sections of the state-hardening probe on settings, project folders and unreadable state
// files, and the fixture pieces they share with the probe's frame.
#include "probes/StateCheck.h"

#include <string>
#include <string_view>
#include <vector>

namespace StateHardeningSections {

// What every damaged state file of the probe holds.
inline constexpr std::string_view unreadableBytes = "this is { not json at all";

// The names of the kept copies of file beside it, sorted; empty when the folder cannot be listed.
std::vector<std::string> copies(const std::string& file);
// The file reads and holds exactly these bytes.
bool holds(const std::string& file, std::string_view bytes);
// Serves the main queue for the given seconds, so the components' answers arrive.
void spin(double seconds);

// Section (3): recent sessions and the settings merge.
void recentSessions(const std::string& probeFolder, const StateCheck& check);
// Section (2): missing project folders. False when its two projects could not be made: the run
// stops there.
bool missingProjectFolders(const std::string& probeFolder, const StateCheck& check);
// Section (4), first half: copy before replace for the stores' files.
void unreadableStateFiles(const std::string& probeFolder, const StateCheck& check);
// Section (4), second half: naming and pruning of the copies, Default Session template repair.
void backupCopies(const std::string& probeFolder, const StateCheck& check);

}  // namespace StateHardeningSections
