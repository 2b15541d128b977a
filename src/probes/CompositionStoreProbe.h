#pragma once
// "--composition-store-probe": the compositions store and the composition record against
// fixture files in a temporary folder: fields and EQ through the store and the page reply,
// damaged files and notices, stub entries, session merges, saved-at times, tombstones, older
// formats, and the output-device rule. Checks whose components do not exist yet are printed as
// skipped. Status 0 when every check that ran passed, 1 otherwise, 2 without a fixture folder.
#include <cstdint>

namespace CompositionStoreProbe {
int32_t run();
}
