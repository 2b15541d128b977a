#pragma once
// Render files a process left half written in the render folders. A WAV render's header is
// written again last with the real sizes, so one cut off midway still declares a length other
// than its own; finished renders, kept as a cache, always declare theirs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace UnfinishedRenders {

// head: the file's first bytes (up to 28), fileSize: its length. Shorter than a header: the
// header was never written. A RIFF or RF64 WAVE: its declared size differs from the length.
// Anything else is not a render of ours and counts as finished.
bool isUnfinishedWav(std::string_view head, uint64_t fileSize);

// Removes the unfinished ".wav" files anywhere in the render folders that nobody wrote for
// quietSeconds (a render under way in another instance keeps writing), and, with
// ownOpenFiles, those this process still has open (renders cut short by quitting). Links are
// not followed. Returns the removed paths. Any thread.
std::vector<std::string> sweep(double quietSeconds, bool ownOpenFiles);

}  // namespace UnfinishedRenders
