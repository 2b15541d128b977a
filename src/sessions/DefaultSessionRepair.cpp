#include "sessions/DefaultSessionRepair.h"

#include "platform/files/FileIO.h"
#include "state/UnreadableStateBackup.h"

namespace DefaultSessionRepair {

Outcome inspect(const std::string& templatePath, Clock::Date now, const Loader& load) {
  if (!UnreadableStateBackup::hasContent(templatePath)) {
    return FileIO::exists(templatePath) ? Outcome::emptyFile() : Outcome::notNeeded();
  }
  if (load(templatePath)) return Outcome::notNeeded();
  if (auto copy = UnreadableStateBackup::keepCopy(templatePath, now)) return Outcome::keptCopy(*copy);
  return Outcome::copyFailed();
}

}  // namespace DefaultSessionRepair
