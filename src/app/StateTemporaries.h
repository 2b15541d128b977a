#pragma once
// What atomic writes cut short by a kill left in the folders the application keeps its own files
// in: the hidden temporaries of every file there, found by the writer's naming rule. Any thread.
#include <string>
#include <vector>

namespace StateTemporaries {

// The support folder (stores, settings, sessions kept there), its session copies, the defaults
// file's folder and the folder of the page's script-error log.
std::vector<std::string> folders(const std::string& pageLogFile);

// Removes the stale temporaries in each folder, never one this process is writing; how many.
int sweep(const std::vector<std::string>& folders);

}  // namespace StateTemporaries
