#include "library/LibraryDatabaseSupport.h"

#include "library/LibrarySql.h"
#include "library/VanishedRoots.h"
#include "state/PathAliases.h"

namespace LibraryDatabaseSupport {

bool bindTexts(SqliteStatement& statement, const std::vector<std::string>& values, int first) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (!statement.bindText(first + int(i), values[i])) return false;
  }
  return true;
}

LibraryDatabase::Row readRow(const SqliteStatement& s) {
  LibraryDatabase::Row row;
  row.path = s.text(0);
  row.folderName = s.text(1);
  row.name = s.text(2);
  row.format = s.text(3);
  row.sizeBytes = s.int64(4);
  row.duration = s.real(5);
  row.sampleRate = s.real(6);
  row.bitDepth = s.int32(7);
  row.channels = s.int32(8);
  row.modifiedAt = s.real(9);
  row.metadataLoaded = !s.isNull(10) && s.int64(10) == 1;
  row.description = s.text(11);
  row.favorite = !s.isNull(12) && s.int64(12) == 1;
  return row;
}

std::optional<int64_t> singleInteger(SqliteStatement& statement) {
  if (statement.step() != SqliteStatement::Step::row) return std::nullopt;
  return statement.int64(0);
}

bool deleteRootRows(SqliteDb& db, const std::string& name, const std::string& rootPath) {
  std::string root = rootPath;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::vector<std::string> nested;
  {
    auto folders = db.prepare("SELECT path FROM folders;");
    if (!folders) return false;
    while (folders->step() == SqliteStatement::Step::row) {
      std::string path = folders->text(0);
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      if (path != root && LibraryScanner::isUnderRoot(path, root)) nested.push_back(path);
    }
  }
  auto underNested = [&](const std::string& path) {
    for (const auto& other : nested) {
      if (LibraryScanner::isUnderRoot(path, other)) return true;
    }
    return false;
  };
  auto select = db.prepare("SELECT path FROM files WHERE folder_name = ? AND path >= ? AND path < ?;");
  auto remove = db.prepare("DELETE FROM files WHERE path = ?;");
  if (!select || !remove) return false;
  for (const auto& spelling : PathAliases::pathAliases(root)) {
    auto [low, high] = LibrarySql::folderRange(spelling);
    select->reset();
    if (!bindTexts(*select, {name, low, high})) return false;
    std::vector<std::string> doomed;
    SqliteStatement::Step step;
    while ((step = select->step()) == SqliteStatement::Step::row) {
      std::string path = select->text(0);
      if (!underNested(path)) doomed.push_back(std::move(path));
    }
    if (step != SqliteStatement::Step::done) return false;
    for (const auto& path : doomed) {
      remove->reset();
      if (!remove->bindText(1, path) || remove->step() != SqliteStatement::Step::done) return false;
    }
  }
  return true;
}

std::optional<std::map<std::string, int64_t>> folderCounts(SqliteDb& db) {
  auto statement = db.prepare("SELECT folder_name, COUNT(*) FROM files GROUP BY folder_name;");
  if (!statement) return std::nullopt;
  std::map<std::string, int64_t> result;
  auto step = statement->step();
  for (; step == SqliteStatement::Step::row; step = statement->step()) result[statement->text(0)] = statement->int64(1);
  if (step != SqliteStatement::Step::done) return std::nullopt;
  return result;
}

std::optional<int64_t> favoritesCount(SqliteDb& db, const std::vector<std::string>& excludingPrefixes) {
  auto statement = db.prepare("SELECT COUNT(*) FROM files WHERE favorite = 1" +
                              LibrarySql::excludingClause(excludingPrefixes) + ";");
  if (!statement || !bindTexts(*statement, LibrarySql::excludingParams(excludingPrefixes))) return std::nullopt;
  return singleInteger(*statement);
}

std::optional<int64_t> countUnder(SqliteDb& db, const std::vector<std::string>& disjoint) {
  auto statement = db.prepare("SELECT COUNT(*) FROM files WHERE path >= ? AND path < ?;");
  if (!statement) return std::nullopt;
  int64_t total = 0;
  for (const auto& prefix : disjoint) {
    statement->reset();
    auto [low, high] = LibrarySql::folderRange(prefix);
    if (!bindTexts(*statement, {low, high})) return std::nullopt;
    auto n = singleInteger(*statement);
    if (!n) return std::nullopt;
    total += *n;
  }
  return total;
}

}  // namespace LibraryDatabaseSupport
