#pragma once
// The project list messages: listing, creating and removing projects, which project folders are
// missing, and scanning a project's files into the library's "//projects//" rows. Main thread.
#include <nlohmann/json.hpp>

class NativeBridge;

namespace ProjectListHandlers {

void install(NativeBridge& bridge);

// Every listed project as the page gets it, with "offline": true when nothing is at its path.
nlohmann::json projectsPayload(NativeBridge& bridge);

}  // namespace ProjectListHandlers
