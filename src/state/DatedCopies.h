#pragma once
// Dated copies of a file, "<prefix><yyyyMMdd-HHmmss>[-n]", kept beside it or in a folder of
// backups, the newest few of each prefix kept. The copies of state files that could not be read,
// of session files before a save replaces them and of the compositions before a session replaces
// them all follow this one rule; each owner says how many it keeps.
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
// How the age of copies is told.
enum class Age {
  // By the stamp in the name, then the counter as a number ("-10" after "-9").
  named,
  // By modification time first: for copies whose keeper dates each one after the older ones, so
  // the order holds when the clock or the time zone changed in between. A copy without a time
  // counts among the oldest.
  dated,
};
// The copies among `entries` (names in one folder): those whose name continues `prefix` with a
// digit, so "x.bak-" never takes in "x.bak-unreadable-...". Oldest first; equal ages by name.
std::vector<Entry> oldestFirst(const std::string& prefix, std::vector<Entry> entries, Age age);
// Deletes all but the `keep` newest copies of `prefix` in `folder`; best effort.
void prune(const std::string& folder, const std::string& prefix, size_t keep, Age age);

}  // namespace DatedCopies
