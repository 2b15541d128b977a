#pragma once
// The project list messages: listing, creating and removing projects, which project folders are
// missing, and scanning a project's files into the library's "//projects//" rows. Main thread.
#include <cstddef>
#include <nlohmann/json.hpp>

class NativeBridge;

namespace ProjectListHandlers {

// "scanFolder" answers every file of the project, or, when its second argument {"offset",
// "limit"} asks for a window, at most this many (limit 1 to this, from offset in scan order).
inline constexpr size_t maxScannedFilesAnswered = 1500;

void install(NativeBridge& bridge);

// Every listed project as the page gets it, with "offline": true when nothing is at its path.
nlohmann::json projectsPayload(NativeBridge& bridge);

}  // namespace ProjectListHandlers
