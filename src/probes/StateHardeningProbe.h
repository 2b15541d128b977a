#pragma once
// "--state-hardening-probe": the state components (recent sessions, settings merge, project
// availability, copies of unreadable state files, Default Session repair) against fixtures in a
// fresh folder. Status 0 when every check passed, 1 otherwise.
#include <cstdint>

namespace StateHardeningProbe {
int32_t run();
}
