#pragma once
// Dated copies of a file, "<prefix><yyyyMMdd-HHmmss>[-n]", kept beside it or in a folder of
// backups, the newest few of each prefix kept. The copies of state files that could not be read,
// of session files before a save replaces them and of the compositions before a session replaces
// them all follow this one rule; each owner says how many it keeps. The stamp is local time, which
// can go back (a time-zone change, a corrected clock, the repeated hour): copies are aged by their
// modification time, which the keeper sets when it makes one.
#include "platform/files/Failure.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace DatedCopies {

// `base` when nothing lies there (not even a dangling link), else the first free of "<base>-2",
// "<base>-3", ...
std::string firstFree(const std::string& base);

struct Entry {
  std::string name;
  std::optional<double> modifiedAt;  // seconds since 1970
};
// The copies among `entries` (names in one folder): those whose name continues `prefix` with a
// digit, so "x.bak-" never takes in "x.bak-unreadable-...". Oldest first by modification time (a
// copy without one counts among the oldest); equal times by the stamp in the name, then the
// counter as a number ("-10" after "-9").
std::vector<Entry> oldestFirst(const std::string& prefix, std::vector<Entry> entries);
// The copies of `prefix` in `folder` with their modification times, oldest first.
std::vector<Entry> inFolder(const std::string& folder, const std::string& prefix);
// Deletes all but the `keep` newest copies of `prefix` in `folder`; best effort.
void prune(const std::string& folder, const std::string& prefix, size_t keep);

// Dates `copy`, just made beside the other copies of `prefix`, at `now` (seconds since 1970), or
// just after the newest other copy when that is later, so it is the newest whatever the clock
// did; then prunes to `keep`. The failure to date it (the copy stays, and is pruned as it ages).
Failure dateAndPrune(const std::string& copy, const std::string& prefix, double now, size_t keep);

}  // namespace DatedCopies
