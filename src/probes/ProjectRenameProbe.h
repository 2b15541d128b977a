#pragma once
// "--project-rename-probe [--real-player]": project renames from the name rules to every store that
// keeps a path, the refusals, recovery and, with a real player, the sound playing on, on a
// throw-away folder.
#include <cstdint>

namespace ProjectRenameProbe {

int32_t run(bool realPlayer);

}  // namespace ProjectRenameProbe
