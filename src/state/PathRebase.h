#pragma once
// Rewriting stored paths after a folder was renamed.
#include <optional>
#include <string>

namespace PathRebase {

// The path moved onto the new folder when it is the old folder or lies inside it (in either
// spelling of the path aliases, paired by position), otherwise none.
std::optional<std::string> rebase(const std::string& path, const std::string& from, const std::string& to);

}  // namespace PathRebase
