#pragma once
// File changes the page asks for: a description written into a WAV file, renames, the Trash and
// back, and copies into a library folder from the pasteboard or a list of paths. Every path must
// lie under the allowed roots before anything is touched; the library follows each change.
#include "bridge/files/FileActionState.h"
#include "platform/desktop/PageMessage.h"

#include <cstdint>
#include <string>
#include <vector>

class NativeBridge;

namespace FileActionHandlers {

// This area's state on the bridge.
FileActionState& state(NativeBridge& bridge);

void install(NativeBridge& bridge);

// How long a paste waits for the clipboard's owner before it goes on with what arrived.
inline double clipboardWaitSeconds = 3.0;

struct TrashOutcome {
  enum class Kind { trashed, failed, missing };
  Kind kind = Kind::missing;
  std::string trashedPath;  // trashed: the path inside the Trash
  std::string error;        // failed: the reason
};

// Moves a file to the Trash and drops its library row; a file that is already gone only loses
// its row. unlockOwnCopy clears the file's immutable flag first.
TrashOutcome trashFile(NativeBridge& bridge, const std::string& path, bool unlockOwnCopy);

// Copies the audio files among paths into destination with copy-activity events and replies
// {copied, skipped, failed[, error]}; alreadySkipped counts paths refused before the copy.
void runImport(NativeBridge& bridge, const std::vector<std::string>& paths, const std::string& destination,
               const PageReply& reply, int64_t alreadySkipped = 0);

// The first free path for name in folder: "name", then "stem 2.ext", "stem 3.ext", ...
// (a path a running safe copy has reserved counts as taken).
std::string uniqueDestination(const std::string& name, const std::string& folder);

}  // namespace FileActionHandlers
