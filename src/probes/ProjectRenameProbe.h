#pragma once
// "--project-rename-probe [--real-player]": the name and path-rebasing rules of project renames
// and the folder rename on disk, on a throw-away folder.
#include <cstdint>

namespace ProjectRenameProbe {

int32_t run(bool realPlayer);

}  // namespace ProjectRenameProbe
