#pragma once
// A session's compositions merged into the compositions store, each kept where the store's own
// entry is newer.
#include "compose/CompositionStore.h"
#include "platform/files/Expected.h"
#include "sessions/Session.h"

#include <optional>

namespace SessionCompositions {

// None when the session has no compositions. Entries without a stamp take the file's
// modification time, or the store's clock without one.
Expected<std::optional<CompositionStore::AdoptOutcome>> adopt(CompositionStore& store, const Session& session,
                                                              std::optional<double> sessionFileModified);

}  // namespace SessionCompositions
