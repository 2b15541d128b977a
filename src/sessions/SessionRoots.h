#pragma once
// Whether a folder named by a session file may become a library folder or a project, and so a root
// the page may reach. A session file can come from anyone, so beyond the roots refused everywhere
// it may not name the user's hidden folders (keys, browser profiles) or the system's own trees.
#include "state/AllowedRoots.h"

#include <functional>
#include <string>

namespace SessionRoots {

using Status = AllowedRoots::SessionRootStatus;
using StatusOf = std::function<Status(const std::string& path)>;

// AllowedRoots::sessionRootStatus, with the folders above refused as "too broad a root".
Status status(const std::string& folder);

// The added rule alone, on a standardised absolute path.
bool isPrivateOrSystem(const std::string& folder, const std::string& home);

}  // namespace SessionRoots
