#include "library/LibraryMaintenance.h"

#include <algorithm>
#include <unordered_set>

#include "library/LibraryConnection.h"
#include "library/LibraryDatabaseSupport.h"
#include "library/LibrarySql.h"
#include "platform/formats/SqliteDb.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "state/PathAliases.h"

using namespace LibraryDatabaseSupport;

namespace {

bool maintenanceStepDone(SqliteStatement& statement) { return statement.step() == SqliteStatement::Step::done; }

std::string withoutTrailingSlash(std::string path) {
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// The spelling among targets that is under "/private" exactly when source is; else the first.
std::string sameSpelling(const std::string& source, const std::vector<std::string>& targets) {
  auto isPrivate = [](const std::string& path) { return path.rfind("/private/", 0) == 0; };
  for (const auto& target : targets)
    if (isPrivate(target) == isPrivate(source)) return target;
  return targets.front();
}

}  // namespace

bool LibraryMaintenance::reconcileFolders(const std::vector<Folder>& wanted) {
  return connection_.onQueue([&] { return reconcileFoldersOnQueue(wanted); });
}

void LibraryMaintenance::reconcileFoldersLater(std::vector<Folder> wanted, std::function<void()> then,
                                               std::function<void(bool)> completion) {
  connection_.later([this, wanted = std::move(wanted), then = std::move(then), completion = std::move(completion)] {
    const bool taken = reconcileFoldersOnQueue(wanted);
    if (taken && then) then();
    if (completion) MainQueue::async([completion, taken] { completion(taken); });
  });
}

bool LibraryMaintenance::reconcileFoldersOnQueue(const std::vector<Folder>& wanted) {
  if (!connection_.db()) return false;
  std::vector<Folder> current;
  {
    auto statement = connection_.db()->prepare("SELECT name, path FROM folders;");
    if (!statement) return false;
    while (statement->step() == SqliteStatement::Step::row) {
      current.push_back({statement->text(0), statement->text(1)});
    }
  }
  std::unordered_map<std::string, std::string> wantedByPath;
  std::unordered_set<std::string> wantedNames;
  for (const auto& folder : wanted) {
    wantedByPath[folder.path] = folder.name;  // a later entry for the same path wins
    wantedNames.insert(folder.name);
  }
  std::vector<Folder> removed;
  struct Rename {
    std::string oldName, newName, path;
  };
  std::vector<Rename> renamed;
  for (const auto& folder : current) {
    auto it = wantedByPath.find(folder.path);
    if (it == wantedByPath.end()) {
      removed.push_back(folder);
    } else if (it->second != folder.name) {
      renamed.push_back({folder.name, it->second, folder.path});
    }
  }
  bool ok = connection_.transaction([&] {
    auto deleteFolder = connection_.db()->prepare("DELETE FROM folders WHERE path = ?;");
    auto renameFiles =
        connection_.db()->prepare("UPDATE files SET folder_name = ? WHERE folder_name = ? AND path >= ? AND path < ?;");
    auto upsertFolder = connection_.db()->prepare(
        "INSERT INTO folders (path, name) VALUES (?, ?) ON CONFLICT(path) DO UPDATE SET name = "
        "excluded.name;");
    if (!deleteFolder || !renameFiles || !upsertFolder) return false;
    for (const auto& folder : removed) {
      if (!deleteRootRows(*connection_.db(), folder.name, folder.path)) return false;
      deleteFolder->reset();
      if (!deleteFolder->bindText(1, folder.path) || !maintenanceStepDone(*deleteFolder)) return false;
    }
    for (const auto& rename : renamed) {
      for (const auto& spelling : PathAliases::pathAliases(rename.path)) {
        auto [low, high] = LibrarySql::folderRange(spelling);
        renameFiles->reset();
        if (!bindTexts(*renameFiles, {rename.newName, rename.oldName, low, high}) ||
            !maintenanceStepDone(*renameFiles)) {
          return false;
        }
      }
    }
    for (const auto& folder : wanted) {
      upsertFolder->reset();
      if (!bindTexts(*upsertFolder, {folder.path, folder.name}) || !maintenanceStepDone(*upsertFolder)) {
        return false;
      }
    }
    return true;
  });
  if (!ok) return false;
  for (const auto& folder : removed) {
    if (!wantedNames.count(folder.name)) connection_.removedFolders().insert(folder.name);
  }
  for (const auto& rename : renamed) {
    if (!wantedNames.count(rename.oldName)) connection_.removedFolders().insert(rename.oldName);
  }
  for (const auto& name : wantedNames) connection_.removedFolders().erase(name);
  database_.reloadFolders();
  return true;
}

LibraryDatabase::PathMoveResult LibraryMaintenance::movePathPrefixOnQueue(const std::string& from,
                                                                          const std::string& to) {
  PathMoveResult result{0, 0, true};
  if (!connection_.db()) return result;
  std::string error;
  if (!connection_.db()->exec("BEGIN IMMEDIATE;", &error)) {
    connection_.logError(error);
    return result;
  }
  bool failed = false;
  int64_t matched = 0, moved = 0;
  {
    auto countRows = connection_.db()->prepare("SELECT COUNT(*) FROM files WHERE path >= ? AND path < ?;");
    auto collisions = connection_.db()->prepare(
        "DELETE FROM files WHERE path >= ?1 AND path < ?2 AND path IN\n    (SELECT ?3 || "
        "CAST(substr(CAST(path AS BLOB), ?4) AS TEXT) FROM files WHERE path >= ?5 AND path < "
        "?6);");
    // Offsets are in bytes: paths need not be UTF-8, and substr on text counts characters.
    auto rewrite = connection_.db()->prepare(
        "UPDATE files SET path = ? || CAST(substr(CAST(path AS BLOB), ?) AS TEXT) WHERE path >= ? "
        "AND path < ?;");
    failed = !countRows || !collisions || !rewrite;
    // Each spelling of the old folder moves onto the same spelling of the new one, so a row keeps
    // the spelling it was stored with; a spelling the new folder lacks moves onto the new folder
    // as given, so no row stays behind.
    const auto targets = PathAliases::pathAliases(withoutTrailingSlash(to));
    for (const auto& spelling : failed ? std::vector<std::string>{} : PathAliases::pathAliases(from)) {
      std::string source = withoutTrailingSlash(spelling);
      std::string target = sameSpelling(source, targets);
      auto k = static_cast<int64_t>(source.size()) + 1;
      auto [low, high] = LibrarySql::folderRange(source);
      auto [targetLow, targetHigh] = LibrarySql::folderRange(target);
      countRows->reset();
      if (!bindTexts(*countRows, {low, high})) failed = true;
      auto n = failed ? std::nullopt : singleInteger(*countRows);
      if (!n) {
        failed = true;
        break;
      }
      matched += *n;
      collisions->reset();
      bool ok = bindTexts(*collisions, {targetLow, targetHigh, target}) && collisions->bindInt64(4, k) &&
                bindTexts(*collisions, {low, high}, 5) && maintenanceStepDone(*collisions);
      rewrite->reset();
      ok = ok && rewrite->bindText(1, target) && rewrite->bindInt64(2, k) && bindTexts(*rewrite, {low, high}, 3) &&
           maintenanceStepDone(*rewrite);
      if (!ok) {
        failed = true;
        break;
      }
      moved += connection_.db()->changes();
    }
  }
  if (failed) {
    Log::write("TAMBRELIX: movePathPrefix " + from + " -> " + to + " failed - rolled back");
    connection_.exec("ROLLBACK;");
    return {matched, 0, true};
  }
  if (!connection_.exec("COMMIT;")) {
    if (connection_.db()->inTransaction()) connection_.exec("ROLLBACK;");
    return {matched, 0, true};
  }
  connection_.fullTextMerge().schedule();
  return {matched, moved, false};
}

void LibraryMaintenance::movePathPrefix(const std::string& from, const std::string& to,
                                        std::function<void(PathMoveResult)> completion) {
  connection_.later([this, from, to, completion = std::move(completion)] {
    PathMoveResult result = movePathPrefixOnQueue(from, to);
    if (completion) MainQueue::async([completion, result] { completion(result); });
  });
}

bool LibraryMaintenance::syncVirtualFolder(const std::string& name, const std::string& pathPrefix,
                                           const std::vector<Row>& rows) {
  std::vector<std::string> current = connection_.onQueue([&] {
    std::vector<std::string> paths;
    if (!connection_.db()) return paths;
    std::optional<SqliteStatement> statement;
    if (pathPrefix.empty()) {
      statement = connection_.db()->prepare("SELECT path FROM files WHERE folder_name = ?;");
      if (!statement || !statement->bindText(1, name)) return paths;
    } else {
      statement = connection_.db()->prepare("SELECT path FROM files WHERE folder_name = ? AND path >= ? AND path < ?;");
      auto [low, high] = LibrarySql::folderRange(pathPrefix);
      if (!statement || !bindTexts(*statement, {name, low, high})) return paths;
    }
    while (statement->step() == SqliteStatement::Step::row) paths.push_back(statement->text(0));
    return paths;
  });
  std::unordered_set<std::string> keep;
  for (const auto& row : rows) keep.insert(row.path);
  std::vector<std::string> stale;
  for (const auto& path : current) {
    if (!keep.count(path)) stale.push_back(path);
  }
  // In pieces: a big project in one transaction held the library, and every caller waiting on it
  // (the page's messages on the main thread), for seconds.
  constexpr size_t piece = 2000;
  bool ok = true;
  for (size_t at = 0; at < stale.size(); at += piece) {
    std::vector<std::string> part(stale.begin() + ptrdiff_t(at),
                                  stale.begin() + ptrdiff_t(std::min(at + piece, stale.size())));
    ok = database_.deletePaths(part) && ok;
  }
  for (size_t at = 0; at < rows.size(); at += piece) {
    std::vector<Row> part(rows.begin() + ptrdiff_t(at), rows.begin() + ptrdiff_t(std::min(at + piece, rows.size())));
    ok = database_.insert(part) && ok;
  }
  return ok;
}

bool LibraryMaintenance::pruneVirtualFolder(const std::string& name,
                                            const std::vector<std::string>& keepingPathPrefixes) {
  return connection_.onQueue([&] {
    if (!connection_.db()) return false;
    auto statement = connection_.db()->prepare("DELETE FROM files WHERE folder_name = ?" +
                                               LibrarySql::excludingClause(keepingPathPrefixes) + ";");
    bool ok = statement && statement->bindText(1, name) &&
              bindTexts(*statement, LibrarySql::excludingParams(keepingPathPrefixes), 2) &&
              maintenanceStepDone(*statement);
    if (!ok) connection_.logError(connection_.db()->lastError());
    return ok;
  });
}

void LibraryMaintenance::whenIdle(std::function<void()> callback) {
  connection_.queue().async([callback = std::move(callback)] { MainQueue::async(callback); });
}
