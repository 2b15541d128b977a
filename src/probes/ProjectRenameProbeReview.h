#pragma once
// The project-rename probe's review checks: the rename journal and sessions, rollback, recovery,
// busy copies, library folders, prefix moves and letter-case spellings, on the probe's folder.
#include "library/LibraryDatabase.h"

#include <functional>
#include <string>

namespace ProjectRenameProbe {

// Works in root + "/V" and on db; every finding goes through check.
void reviewSection(const std::string& root, LibraryDatabase& db,
                   const std::function<void(bool, const std::string&)>& check);

}  // namespace ProjectRenameProbe
