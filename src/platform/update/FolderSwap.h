#pragma once
// Swaps two folders in one step (renameat2 with RENAME_EXCHANGE): each path always names one of
// the two, never neither. Both must lie on the same file system.
#include "platform/files/Failure.h"

#include <optional>
#include <string>

namespace FolderSwap {

// None on success, otherwise the reason; nothing changed then.
Failure exchange(const std::string& first, const std::string& second);

}  // namespace FolderSwap
