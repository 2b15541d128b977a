#pragma once
// Helpers shared by the files that implement LibraryDatabase (queue side only).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "library/LibraryDatabase.h"
#include "platform/formats/SqliteDb.h"

namespace LibraryDatabaseSupport {

inline constexpr const char* rowColumns =
    "path, folder_name, name, format, size_bytes, duration, sample_rate, bit_depth, channels, "
    "modified_at, meta_state, description, favorite";

// Binds texts to consecutive parameters starting at `first`; false when a bind failed.
bool bindTexts(SqliteStatement& statement, const std::vector<std::string>& values, int first = 1);
LibraryDatabase::Row readRow(const SqliteStatement& statement);
// Steps a statement that returns one integer; none when it failed or gave no row.
std::optional<int64_t> singleInteger(SqliteStatement& statement);
// Deletes the rows of a library root: its folder name, under any spelling of its path, but
// never under another registered root nested inside it (those rows are that root's, even
// with the same name). Inside the caller's transaction; false when a statement failed.
bool deleteRootRows(SqliteDb& db, const std::string& name, const std::string& rootPath);
// The rows of each folder name; none when a statement failed.
std::optional<std::map<std::string, int64_t>> folderCounts(SqliteDb& db);
// The rows of the favourites, less those under the prefixes.
std::optional<int64_t> favoritesCount(SqliteDb& db, const std::vector<std::string>& excludingPrefixes);
// The rows under disjoint prefixes (see LibraryDatabase::disjointPrefixes).
std::optional<int64_t> countUnder(SqliteDb& db, const std::vector<std::string>& disjoint);

}  // namespace LibraryDatabaseSupport
