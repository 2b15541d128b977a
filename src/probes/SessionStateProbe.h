#pragma once
// "--session-state-probe": what start-up restores. A: a session naming folders and projects on a
// disk that is not mounted keeps them offline, refuses unsafe roots and notices the disk coming
// back; B: damaged settings files recovered from their backup; C: the Default Session decisions
// and session backups. Prints "KAIKKI OK" or "<n> EPAONNISTUI"; status 0, 1, or 2 when the
// fixture could not be made.
#include <cstdint>

namespace SessionStateProbe {
int32_t run();
}
