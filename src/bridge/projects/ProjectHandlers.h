#pragma once
// The project and drop-folder messages: the projects location, the drop folder for results
// dropped into "All Files", revealing a project and copying a file into a project. Until the
// project list exists the list is empty, so only library and allowed folders take copies.
// Main thread.
#include <optional>
#include <string>

class NativeBridge;

namespace ProjectHandlers {

void install(NativeBridge& bridge);

// Where projects go: the chosen root when set and usable as a root, else home + "Music/TAMBRELIX
// Projects".
std::string projectsRoot(NativeBridge& bridge);
// The chosen drop folder: the setting when not empty and usable as a root (RootPolicy::refusal).
std::optional<std::string> chosenDropFolder(NativeBridge& bridge);
// The drop folder: the chosen one, else the Music folder + "TAMBRELIX Exports".
std::string exportDropFolder(NativeBridge& bridge);

}  // namespace ProjectHandlers
