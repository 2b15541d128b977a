#pragma once
// "--autosave-probe": the Default Session autosave gate on fake clocks: idle rounds, changes,
// bursts, failing and recovering writes, a missing baseline or snapshot, and the load limit for
// slow and fast snapshots. The checks on real session files are printed as skipped until sessions
// can be written. Status 0 when every check that ran passed, 1 otherwise, 2 without a folder.
#include <cstdint>

namespace DefaultAutosaveProbe {
int32_t run();
}
