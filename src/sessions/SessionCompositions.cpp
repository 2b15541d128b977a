/*
 * Decodes a session's compositions in full before the store is touched, so one bad record fails
 * the merge and changes nothing.
 */
#include "sessions/SessionCompositions.h"

#include "compose/TrackComposition.h"
#include "platform/formats/JsonDecode.h"

namespace SessionCompositions {

Expected<std::optional<CompositionStore::AdoptOutcome>> adopt(CompositionStore& store, const Session& session,
                                                              std::optional<double> sessionFileModified) {
  std::optional<CompositionStore::Table> incoming;
  try {
    incoming = session.decodedCompositions();
  } catch (const JsonDecode::DecodeError& failure) {
    return Failure(failure.what());
  }
  // A success holding nothing, distinct from a failure; a present but empty table still goes to
  // the store.
  if (!incoming) return std::optional<CompositionStore::AdoptOutcome>();
  // value_or evaluates its argument first, so the clock is read even when a file time is given.
  auto outcome = store.adopt(*incoming, session.compositionSavedAt.value_or(CompositionStore::Stamps{}),
                             sessionFileModified.value_or(store.clock()));
  if (!outcome) return outcome.failure();
  return std::optional<CompositionStore::AdoptOutcome>(std::move(*outcome));
}

}  // namespace SessionCompositions
