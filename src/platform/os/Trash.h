#pragma once
// Moving files and folders to the user's Trash (the freedesktop Trash, through GIO): the home
// Trash under the XDG data folder, or a volume's own ".Trash-<uid>" for other volumes.
// Any thread.
#include <optional>
#include <string>

namespace Trash {

// None on success, otherwise GIO's error text. Nothing is ever deleted outright.
std::optional<std::string> moveToTrash(const std::string& path);

}  // namespace Trash
