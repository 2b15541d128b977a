#pragma once
// Dated, byte-exact copies of state files that could not be read, kept beside the file before its
// owner starts afresh: "<name>.bak-unreadable-yyyyMMdd-HHmmss[-n]", the three newest per file.
#include "platform/queues/Clock.h"
#include "state/DatedCopies.h"

#include <optional>
#include <string>
#include <vector>

namespace UnreadableStateBackup {

// The copy's path, or none (with a log line) when the copy could not be made. The copy's
// modification time is set to now, or just after the newest older copy, so pruning keeps the
// order in which copies were made even when the clock or the time zone changed in between.
std::optional<std::string> keepCopy(const std::string& file, Clock::Date now);

// For a file its owner makes again (a database, which may be large, or a device standing in its
// place): moved to the copy's name instead of copied, dated and pruned the same way. The copy's
// path, or none (with a log line) when it could not be moved.
std::optional<std::string> setAside(const std::string& file, Clock::Date now);

// True only for a file whose size can be read and is above 0.
bool hasContent(const std::string& file);

// Deletes all but the three newest copies of file (the state file, not a copy); best effort.
void prune(const std::string& file);

// "yyyyMMdd-HHmmss" in local time.
std::string stamp(Clock::Date date);

// The first free copy path for file at that date: the stamped name, then "-2", "-3", ...
std::string freeCopyPath(const std::string& file, Clock::Date date);

using CopyEntry = DatedCopies::Entry;
// The copies among names (all names of the file's folder) in pruning order, oldest first: by
// modification time, then by stamp and counter from the name.
std::vector<CopyEntry> copiesOldestFirst(const std::string& fileName, std::vector<CopyEntry> entries);

}  // namespace UnreadableStateBackup
