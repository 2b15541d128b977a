#pragma once
// The desktop's Trash (the freedesktop.org Trash through GIO) and the immutable flag a file can
// carry. Any thread.
#include <optional>
#include <string>

namespace DesktopTrash {

struct Result {
  // The file's path inside the Trash; none when the platform does not say.
  std::optional<std::string> trashedPath;
  // The reason when the move failed.
  std::optional<std::string> error;
};

Result moveToTrash(const std::string& path);

// Clears the immutable flag; true only when it was set and is now cleared.
bool clearImmutable(const std::string& path);
// Sets the immutable flag (the lock a user puts on a file); false when the file system or the
// process's rights do not allow it.
bool setImmutable(const std::string& path);

}  // namespace DesktopTrash
