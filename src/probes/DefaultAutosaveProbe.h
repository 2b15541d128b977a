#pragma once
// "--autosave-probe": the Default Session autosave gate on fake clocks: idle rounds, changes,
// bursts, failing and recovering writes, a missing baseline or snapshot, and the load limit for
// slow and fast snapshots; then rounds against a real session file and the cost of the comparison
// encoding and of a save. Status 0 when every check passed, 1 otherwise, 2 without a folder.
#include <cstdint>

namespace DefaultAutosaveProbe {
int32_t run();
}
