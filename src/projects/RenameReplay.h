#pragma once
// Brings a session saved before some project renames up to date: the renames recorded after it
// was saved are applied to its projects, compositions and mix tracks.
#include "projects/RenameJournal.h"
#include "sessions/Session.h"

#include <optional>
#include <vector>

namespace RenameReplay {

// When the session was saved: the stamp inside it, else the file's modification time (a file
// copied or restored from a backup has a new one), else none.
std::optional<double> savedAt(const Session& session, std::optional<double> fileModifiedAt);

// Applies, oldest first, the "disk" and "done" entries begun strictly after savedAt (all of them
// when none). Where two compositions land on one path, the one saved later wins; without
// stamps, or at equal stamps, the one already at that path, then the smaller old path.
Session rebased(const std::vector<RenameJournal::Entry>& entries, const Session& session,
                std::optional<double> savedAt);

}  // namespace RenameReplay
