/*
 * Lists the application's own folders once each, then clears stale temporaries from them and adds
 * up how many went.
 */
#include "app/StateTemporaries.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "sessions/SessionStore.h"

#include <algorithm>

namespace StateTemporaries {

std::vector<std::string> folders(const std::string& pageLogFile) {
  std::vector<std::string> out = {Folders::supportFolder(), SessionStore::sessionBackupDirectory(),
                                  Paths::parent(Folders::defaultsFile()), Paths::parent(pageLogFile)};
  // Paths are brought to one spelling and sorted because std::unique drops only equal neighbours:
  // A, B, A, C becomes A, A, B, C and then A, B, C, so no folder is swept twice.
  for (auto& folder : out) folder = Paths::standardized(folder);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

int sweep(const std::vector<std::string>& folders) {
  int removed = 0;
  // Every file's temporaries: an empty start of the name matches them all.
  for (const auto& folder : folders) removed += FileIO::removeStaleTemporariesStartingWith(folder, "");
  return removed;
}

}  // namespace StateTemporaries
