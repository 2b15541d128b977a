#pragma once
// Folders this process must leave as they are for the rest of its run: a run that could not lock
// the user's state folder shares it with whichever process can, so it writes nothing there. The
// file operations of this layer and the database opens refuse to change anything below a fenced
// folder (paths compared as written, after "." and ".." are resolved). Any thread.
#include <optional>
#include <string>

namespace WriteFence {

// From now on nothing below folder is changed by this process.
void close(const std::string& folder);
// Why path may not be changed, or none when it may.
std::optional<std::string> refusal(const std::string& path);
// Tests only: every fence goes.
void openAllForTest();

}  // namespace WriteFence
