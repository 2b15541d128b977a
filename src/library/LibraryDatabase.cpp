/*
 * Keeps the library's folders and file rows in SQLite through one connection, whose serial queue
 * runs the statements. A typical write waits on that queue, runs a prepared statement or a
 * transaction that is rolled back when a step returns false, and returns whether it succeeded. The
 * folder list is also held in memory under a lock of its own, so it can be read without the queue,
 * and changes to folders load it again from the table. Names of removed folders stay on the
 * connection, so that a late batch for one of them is dropped until the folder is added again.
 * List queries, caches and maintenance go to three helper types that share the connection.
 */
#include "library/LibraryDatabase.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "library/LibraryCaches.h"
#include "library/LibraryConnection.h"
#include "library/LibraryDatabaseSupport.h"
#include "library/LibraryMaintenance.h"
#include "library/LibraryQueries.h"
#include "library/LibrarySql.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/PathText.h"
#include "platform/formats/SqliteDb.h"
#include "platform/formats/Unicode.h"
#include "platform/formats/Uuid.h"
#include "platform/queues/MainQueue.h"
#include "state/PathAliases.h"

using namespace LibraryDatabaseSupport;

namespace {

// A batch is staged in a per-connection table and written by one INSERT ... SELECT. The
// triggers then change the full-text index (for rows it already holds) from a single statement:
// row by row, every statement opens a savepoint and FTS5 flushes its pending terms as a new
// segment at each one, which made the index about ten times dearer than the rows.
const char* const createInsertBatch =
    "CREATE TEMP TABLE IF NOT EXISTS insert_batch\n"
    "(path, folder_name, name, name_lower, format, size_bytes,\n"
    " duration, sample_rate, bit_depth, channels, modified_at, meta_state,\n"
    " description);";

// The thirteen placeholders follow the column order of insert_batch, and insert() binds them by
// number: a column added to one of these has to be added to the others and to both lists of
// upsertFiles.
const char* const stageFile = "INSERT INTO temp.insert_batch VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?);";

// Rows go in the order they were staged, so a path twice in a batch ends as its last row.
const char* const upsertFiles =
    "INSERT INTO files\n"
    "(path, folder_name, name, name_lower, format, size_bytes,\n"
    " duration, sample_rate, bit_depth, channels, modified_at, meta_state,\n"
    " description)\n"
    "SELECT path, folder_name, name, name_lower, format, size_bytes,\n"
    " duration, sample_rate, bit_depth, channels, modified_at, meta_state,\n"
    " description FROM temp.insert_batch WHERE true ORDER BY rowid\n"
    "ON CONFLICT(path) DO UPDATE SET\n"
    "  folder_name=excluded.folder_name, name=excluded.name,\n"
    "  name_lower=excluded.name_lower, format=excluded.format,\n"
    "  size_bytes=excluded.size_bytes, duration=excluded.duration,\n"
    "  sample_rate=excluded.sample_rate, bit_depth=excluded.bit_depth,\n"
    "  channels=excluded.channels, modified_at=excluded.modified_at,\n"
    "  meta_state=excluded.meta_state;\n"
    "-- favorite and description are left out: a rescan keeps the user's mark and text";

// For statements that return no rows: anything but done, a lock that outlasted the busy timeout
// included, counts as a failure.
bool stepDone(SqliteStatement& statement) { return statement.step() == SqliteStatement::Step::done; }

}  // namespace

std::unique_ptr<LibraryDatabase> LibraryDatabase::standard() {
  std::string folder = Folders::supportFolder();
  FileIO::createDirectories(folder).ignore("a failure shows as a failed open");
  return atFile(Paths::join(folder, "library.sqlite"));
}

std::unique_ptr<LibraryDatabase> LibraryDatabase::temporary() {
  // SQLite creates a missing file but no missing folder, so without a temporary folder the
  // database stays closed instead of landing somewhere unexpected. The UUID gives each call a file
  // of its own.
  std::string base = Folders::temporaryBase().value_or("/nonexistent-temporary-folder");
  return atFile(Paths::join(base, "TAMBRELIX-bench-" + Uuid::make() + ".sqlite"));
}

// The result is never null. A file that would not open shows as isOpen() being false, and stays
// so, because only the connection's constructor opens it.
std::unique_ptr<LibraryDatabase> LibraryDatabase::atFile(const std::string& path) {
  return std::unique_ptr<LibraryDatabase>(new LibraryDatabase(path));
}

// The callback runs while connection_ is still being constructed, so it must use the handle it is
// given and not connection_. It also fills the folder list under its lock, so those members have
// to be declared before connection_. The last argument holds back the merging of the full-text
// index until the search texts have opened.
LibraryDatabase::LibraryDatabase(std::string path)
    : connection_(std::make_unique<LibraryConnection>(
          std::move(path), [this](SqliteDb* db) { reloadFolders(db); }, true)),
      queries_(std::make_unique<LibraryQueries>(*connection_, *this)),
      caches_(std::make_unique<LibraryCaches>(*connection_)),
      maintenance_(std::make_unique<LibraryMaintenance>(*connection_, *this)) {}

// Queued work of the data-access types runs before they go.
LibraryDatabase::~LibraryDatabase() {
  // The queue is serial, so an empty piece of work that is waited for returns only after
  // everything queued before it. That work uses this object and its helpers, which are all still
  // alive here.
  connection_->queue().sync([] {});
}

const std::string& LibraryDatabase::fileURL() const { return connection_->fileURL(); }

bool LibraryDatabase::isOpen() {
  return connection_->onQueue([this] { return connection_->db() != nullptr; });
}

// Without the queue: the copy is known once the file opened, and a start asks on the main thread.
std::optional<std::string> LibraryDatabase::takeSetAsideCopy() {
  // The exchange lets exactly one caller through, whichever thread it is on; later calls get none
  // even when a copy exists.
  if (setAsideTold_.exchange(true)) return std::nullopt;
  return connection_->setAsideCopy();
}

// ---- Writes ----

bool LibraryDatabase::addFolder(const std::string& name, const std::string& path) {
  return connection_->onQueue([&] {
    // The mark goes first, in the same piece of queue work as the insert: a batch for this folder
    // that runs afterwards would otherwise lose its rows.
    connection_->removedFolders().erase(name);
    if (!connection_->db()) return false;
    // The path is the key, so adding a known path under another name renames that folder, while
    // two paths may carry the same name.
    auto statement = connection_->db()->prepare(
        "INSERT INTO folders (path, name) VALUES (?, ?) ON CONFLICT(path) DO UPDATE SET name = "
        "excluded.name;");
    if (!statement || !bindTexts(*statement, {path, name}) || !stepDone(*statement)) {
      connection_->logError(connection_->db()->lastError());
      return false;
    }
    reloadFolders();
    return true;
  });
}

bool LibraryDatabase::insert(const std::vector<Row>& rows) {
  if (rows.empty()) return true;
  return connection_->onQueue([&] {
    // Pointers suffice because the caller waits in onQueue, which keeps rows alive until the work
    // is done.
    std::vector<const Row*> kept;
    kept.reserve(rows.size());
    for (const auto& row : rows) {
      // A scan may still deliver rows for a folder removed in the meantime. Checked on the queue,
      // where removals also run, so that none can slip in between the check and the write.
      if (!connection_->removedFolders().count(row.folderName)) kept.push_back(&row);
    }
    // Dropping every row is a normal outcome of a removal and not a failed write.
    if (kept.empty()) return true;
    // transaction() returns false before calling the body when no database is open, so the body
    // may use db() unchecked.
    bool ok = connection_->transaction([&] {
      // The temporary table lives as long as the connection. Rows left in it would be written
      // again together with this batch, so it is emptied first.
      if (!connection_->db()->exec(createInsertBatch) || !connection_->db()->exec("DELETE FROM temp.insert_batch;")) {
        return false;
      }
      auto statement = connection_->db()->prepare(stageFile);
      if (!statement) return false;
      for (const Row* row : kept) {
        statement->reset();
        // All thirteen values are bound anew for each row, so none can carry over from the row
        // before. name_lower is derived here from name, which keeps the two in step. A row without
        // loaded metadata gets meta_state 0, also when it replaces a known path, and so is found
        // by pathsAwaitingMetadata() again.
        bool bound = statement->bindText(1, row->path) && statement->bindText(2, row->folderName) &&
                     statement->bindText(3, row->name) && statement->bindText(4, Unicode::lowercased(row->name)) &&
                     statement->bindText(5, row->format) && statement->bindInt64(6, row->sizeBytes) &&
                     statement->bindDouble(7, row->duration) && statement->bindDouble(8, row->sampleRate) &&
                     statement->bindInt64(9, row->bitDepth) && statement->bindInt64(10, row->channels) &&
                     statement->bindDouble(11, row->modifiedAt) &&
                     statement->bindInt64(12, row->metadataLoaded ? 1 : 0) && statement->bindText(13, row->description);
        if (!bound || !stepDone(*statement)) return false;
      }
      return connection_->db()->exec(upsertFiles) && connection_->db()->exec("DELETE FROM temp.insert_batch;");
    });
    // The insert trigger indexes only rows up to the mark in files_fts_upto. With the mark at 100,
    // a new row 101 is skipped by the trigger and has to be picked up by this fill, while an
    // upsert of row 40 is indexed again by the update trigger at once.
    if (ok) connection_->fullTextFill().schedule();
    return ok;
  });
}

// The rows move into the queued work, so the caller need not keep them. Batches queued one after
// another from outside the queue are written in that order.
std::future<bool> LibraryDatabase::insertQueued(std::vector<Row> rows) {
  // On the queue, insert's own wait runs the work in place.
  return connection_->queued([this, rows = std::move(rows)] { return insert(rows); });
}

// Removing an unknown path succeeds. For a known one, its file rows and its folder entry go in one
// transaction, so a failure leaves both.
bool LibraryDatabase::removeFolder(const std::string& path) {
  return connection_->onQueue([&] {
    if (!connection_->db()) return false;
    std::optional<std::string> name;
    // The name has to be read before the delete, since file rows refer to their folder by name.
    if (auto statement = connection_->db()->prepare("SELECT name FROM folders WHERE path = ?;")) {
      statement->bindText(1, path);
      if (statement->step() == SqliteStatement::Step::row) name = statement->text(0);
    }
    if (!name) return true;  // not a library folder: nothing to delete
    bool nameStillUsed = false;
    bool ok = connection_->transaction([&] {
      if (!deleteRootRows(*connection_->db(), *name, path)) return false;
      auto folder = connection_->db()->prepare("DELETE FROM folders WHERE path = ?;");
      if (!folder || !folder->bindText(1, path) || !stepDone(*folder)) return false;
      // Asked after the delete, or the folder being removed would find itself. With "Drums" at
      // /a/Drums and at /b/Drums, removing the first leaves the name in use by the second.
      auto other = connection_->db()->prepare("SELECT 1 FROM folders WHERE name = ? LIMIT 1;");
      if (other && other->bindText(1, *name)) {
        nameStillUsed = other->step() == SqliteStatement::Step::row;
      }
      return true;
    });
    // Only a name that no folder carries any more is marked. Marking a shared one would make
    // insert() drop the rows of the folder that remains.
    if (ok && !nameStillUsed) connection_->removedFolders().insert(*name);
    reloadFolders();
    return ok;
  });
}

// Must run on the queue. It leaves the folder list in memory to its callers, because
// removeAllLater() has to lower pendingClears_ before the list may be loaded again.
bool LibraryDatabase::removeAllOnQueue() {
  if (!connection_->db()) return false;
  // Collected before the transaction, which empties the table they come from. They become removal
  // marks only once the commit succeeded, so a rollback leaves later batches unaffected.
  std::vector<std::string> names;
  if (auto statement = connection_->db()->prepare("SELECT name FROM folders;")) {
    while (statement->step() == SqliteStatement::Step::row) names.push_back(statement->text(0));
  }
  bool ok =
      connection_->transaction([&] { return connection_->clearFiles() && connection_->exec("DELETE FROM folders;"); });
  if (ok) connection_->removedFolders().insert(names.begin(), names.end());
  return ok;
}

bool LibraryDatabase::removeAll() {
  return connection_->onQueue([&] {
    bool ok = removeAllOnQueue();
    reloadFolders();
    return ok;
  });
}

// Empties the list in memory at once and the tables later on the queue, so folders() answers as if
// the clear were done from the moment this returns.
void LibraryDatabase::removeAllLater(std::function<void(bool)> completion) {
  {
    std::lock_guard<std::mutex> lock(foldersLock_);
    // While this is above zero, reloadFolders() leaves the list alone; a reload by work queued
    // earlier would bring the old folders back. It is a count because clears can overlap: with two
    // queued it goes from 2 to 1 after the first, and the list stays empty until the second has
    // run.
    ++pendingClears_;
    folders_.clear();
    ++foldersRevision_;
  }
  connection_->later([this, completion = std::move(completion)] {
    bool ok = removeAllOnQueue();
    {
      // Lowered before the reload, which would otherwise skip the list. The lock is confined to
      // this block because reloadFolders() takes the same mutex, which is not recursive.
      std::lock_guard<std::mutex> lock(foldersLock_);
      --pendingClears_;
    }
    // After a failed clear this puts the folders still in the table back into the list, unless
    // another clear is waiting. It comes before the completion, which therefore meets the updated
    // list.
    reloadFolders();
    if (completion) MainQueue::async([completion, ok] { completion(ok); });
  });
}

// Writes a batch of read metadata as one transaction. If one item fails, none is marked as read
// and all of them stay up for another try. A path that no longer has a row changes nothing and
// does not count as a failure.
bool LibraryDatabase::updateMetadata(const std::vector<Metadata>& items) {
  if (items.empty()) return true;
  return connection_->onQueue([&] {
    return connection_->transaction([&] {
      auto audio = connection_->db()->prepare(
          "UPDATE files SET duration = ?, sample_rate = ?, bit_depth = ?, channels = ?, "
          "meta_state = 1 WHERE path = ?;");
      // Kept apart from the audio fields so that it runs only for items with a text. It sets a
      // searched column, so each run also fires the triggers that rewrite the index entry and move
      // the generation.
      auto text = connection_->db()->prepare("UPDATE files SET description = ? WHERE path = ?;");
      if (!audio || !text) return false;
      for (const auto& item : items) {
        audio->reset();
        bool ok = audio->bindDouble(1, item.duration) && audio->bindDouble(2, item.sampleRate) &&
                  audio->bindInt64(3, item.bitDepth) && audio->bindInt64(4, item.channels) &&
                  audio->bindText(5, item.path) && stepDone(*audio);
        if (!ok) return false;
        // An empty embedded description never erases a stored one.
        if (item.description.empty()) continue;
        text->reset();
        if (!bindTexts(*text, {item.description, item.path}) || !stepDone(*text)) return false;
      }
      return true;
    });
  });
}

bool LibraryDatabase::setFavorite(const std::string& path, bool on) {
  return connection_->onQueue([&] {
    if (!connection_->db()) return false;
    // The counter is read before the write so that exactly this write can be taken out of
    // searchedChanges(). Going from 500 to 501, spareChangesSince(500) adds 1 to the spared
    // changes and the difference stays the same. That is right because no trigger and no searched
    // text depends on favorite.
    const int64_t before = connection_->db()->totalChanges();
    auto statement = connection_->db()->prepare("UPDATE files SET favorite = ? WHERE path = ?;");
    bool ok = statement && statement->bindInt64(1, on ? 1 : 0) && statement->bindText(2, path) && stepDone(*statement);
    connection_->spareChangesSince(before);
    if (!ok) connection_->logError(connection_->db()->lastError());
    return ok;
  });
}

// Unlike updateMetadata(), an empty text is stored too, so a description can be cleared.
bool LibraryDatabase::setDescription(const std::string& path, const std::string& text) {
  return connection_->onQueue([&] {
    if (!connection_->db()) return false;
    auto statement = connection_->db()->prepare("UPDATE files SET description = ? WHERE path = ?;");
    bool ok = statement && bindTexts(*statement, {text, path}) && stepDone(*statement);
    if (!ok) connection_->logError(connection_->db()->lastError());
    // A single statement commits by itself and does not pass through transaction(), which queues
    // the merge for the other writes, so it is queued here.
    connection_->fullTextMerge().schedule();
    return ok;
  });
}

// The list in memory holds names and paths only, so it needs no reload after this.
bool LibraryDatabase::setFolderDevice(const std::string& path, int64_t dev) {
  return connection_->onQueue([&] {
    if (!connection_->db()) return false;
    auto statement = connection_->db()->prepare("UPDATE folders SET dev = ? WHERE path = ?;");
    bool ok = statement && statement->bindInt64(1, dev) && statement->bindText(2, path) && stepDone(*statement);
    if (!ok) connection_->logError(connection_->db()->lastError());
    return ok;
  });
}

// Either all the paths are deleted or none is. A path without a row is no failure, so a list that
// is partly out of date can be passed.
bool LibraryDatabase::deletePaths(const std::vector<std::string>& paths) {
  if (paths.empty()) return true;
  return connection_->onQueue([&] {
    return connection_->transaction([&] {
      auto statement = connection_->db()->prepare("DELETE FROM files WHERE path = ?;");
      if (!statement) return false;
      for (const auto& path : paths) {
        statement->reset();
        if (!statement->bindText(1, path) || !stepDone(*statement)) return false;
      }
      return true;
    });
  });
}

// Marks the rows of the listed folders as unread; rows whose folder_name has no entry in folders
// keep their state. Similarity vectors of zero length go back to NULL with their time, while those
// with content stay. None of these columns is searched, so the full-text index is not rewritten.
bool LibraryDatabase::invalidateForRescan() {
  return connection_->onQueue([&] {
    return connection_->transaction([&] {
      return connection_->db()->exec(
                 "UPDATE files SET meta_state = 0 WHERE folder_name IN (SELECT name FROM "
                 "folders);") &&
             connection_->db()->exec(
                 "UPDATE files SET sim_vec = NULL, sim_mtime = NULL WHERE sim_vec IS NOT NULL "
                 "AND length(sim_vec) = 0;");
    });
  });
}

bool LibraryDatabase::beginFirstFill() {
  return connection_->onQueue([&] { return connection_->beginFirstFill(); });
}

// Goes straight to the connection instead of through onQueue: the index builds it waits for are
// themselves queue work, and waiting for them on the queue would block them for good.
void LibraryDatabase::endFirstFill() { connection_->endFirstFill(); }

// The future comes from a promise, so discarding it does not wait, as the destructor of a
// std::async future could.
void LibraryDatabase::endFirstFillLater() { (void)connection_->endFirstFillLater(); }

bool LibraryDatabase::fillingFirst() {
  return connection_->onQueue([&] { return connection_->inFirstFill(); });
}

// ---- Simple readers ----

void LibraryDatabase::reloadFolders() { reloadFolders(connection_->db()); }

// Takes the handle as an argument because the first call comes from inside the connection's
// constructor. Without a handle, or when the query cannot be prepared, the list stays as it was.
void LibraryDatabase::reloadFolders(SqliteDb* db) {
  if (!db) return;
  auto statement = db->prepare("SELECT name, path FROM folders ORDER BY name;");
  if (!statement) return;
  std::vector<Folder> result;
  while (statement->step() == SqliteStatement::Step::row) {
    result.push_back({statement->text(0), statement->text(1)});
  }
  // Locked only after the query has finished, so a caller of folders() never waits for the disk.
  std::lock_guard<std::mutex> lock(foldersLock_);
  if (pendingClears_ == 0) {
    auto same = [](const Folder& a, const Folder& b) { return a.name == b.name && a.path == b.path; };
    // Compared before the new list is moved in. The revision moves only when a name, a path or the
    // number of folders differs, so a reload that finds the same folders does not look like a
    // change.
    if (!std::equal(folders_.begin(), folders_.end(), result.begin(), result.end(), same)) ++foldersRevision_;
    folders_ = std::move(result);
  }
}

// The main thread asks for the list all the time (the file watcher, the page's folder list, a
// session's snapshot, a start's allowed roots): it never waits for the queue; the open filled the
// list.
std::vector<LibraryDatabase::Folder> LibraryDatabase::folders() {
  std::lock_guard<std::mutex> lock(foldersLock_);
  return folders_;
}

// An empty map can mean a library without files as well as a closed database or a failed read.
std::map<std::string, int64_t> LibraryDatabase::folderCounts() {
  return connection_->onQueue([&] {
    if (!connection_->db()) return std::map<std::string, int64_t>{};
    return LibraryDatabaseSupport::folderCounts(*connection_->db()).value_or(std::map<std::string, int64_t>{});
  });
}

std::optional<int64_t> LibraryDatabase::folderDevice(const std::string& path) {
  return connection_->onQueue([&]() -> std::optional<int64_t> {
    if (!connection_->db()) return std::nullopt;
    auto statement = connection_->db()->prepare("SELECT dev FROM folders WHERE path = ?;");
    if (!statement || !statement->bindText(1, path)) return std::nullopt;
    // The column is NULL until setFolderDevice() has run. That is reported as none, which keeps it
    // apart from a stored 0.
    if (statement->step() != SqliteStatement::Step::row || statement->isNull(0)) return std::nullopt;
    return statement->int64(0);
  });
}

std::optional<LibraryDatabase::Row> LibraryDatabase::row(const std::string& path) {
  return connection_->onQueue([&]() -> std::optional<Row> {
    if (!connection_->db()) return std::nullopt;
    auto statement = connection_->db()->prepare(std::string("SELECT ") + rowColumns + " FROM files WHERE path = ?;");
    if (!statement || !statement->bindText(1, path)) return std::nullopt;
    if (statement->step() != SqliteStatement::Step::row) return std::nullopt;
    return readRow(*statement);
  });
}

std::vector<std::pair<std::string, double>> LibraryDatabase::knownModifiedTimes(
    const std::string& folderName, const std::optional<std::string>& underPath) {
  return connection_->onQueue([&] {
    std::vector<std::pair<std::string, double>> result;
    if (!connection_->db()) return result;
    std::string sql = "SELECT path, modified_at FROM files WHERE folder_name = ?";
    std::vector<std::string> params = {folderName};
    // Limits the result to one subtree, under every spelling PathAliases gives for it. Each
    // spelling adds one range and two parameters: two spellings make two ranges joined by OR and,
    // with the folder name in front, five parameters in the order of their placeholders.
    if (underPath) {
      std::string joined;
      for (const auto& spelling : PathAliases::pathAliases(*underPath)) {
        if (!joined.empty()) joined += " OR ";
        joined += "(path >= ? AND path < ?)";
        auto [low, high] = LibrarySql::folderRange(spelling);
        params.push_back(low);
        params.push_back(high);
      }
      // The outer parentheses keep the OR from escaping the folder_name condition: AND binds
      // tighter, so without them the second range would also match rows of other folders.
      sql += " AND (" + joined + ")";
    }
    auto statement = connection_->db()->prepare(sql + " ORDER BY path;");
    if (!statement || !bindTexts(*statement, params)) return result;
    while (statement->step() == SqliteStatement::Step::row) {
      result.emplace_back(statement->text(0), statement->real(1));
    }
    return result;
  });
}

// Both arguments move into the work, which can run after the caller has gone on. On the queue, the
// wait inside knownModifiedTimes() runs in place.
std::future<std::vector<std::pair<std::string, double>>> LibraryDatabase::knownModifiedTimesQueued(
    std::string folderName, std::optional<std::string> underPath) {
  return connection_->queued([this, folderName = std::move(folderName), underPath = std::move(underPath)] {
    return knownModifiedTimes(folderName, underPath);
  });
}

int64_t LibraryDatabase::favoritesCount(const std::vector<std::string>& excludingPrefixes) {
  return connection_->onQueue([&]() -> int64_t {
    if (!connection_->db()) return 0;
    return LibraryDatabaseSupport::favoritesCount(*connection_->db(), excludingPrefixes).value_or(0);
  });
}

int64_t LibraryDatabase::countAwaitingMetadata(const std::vector<std::string>& excludingPrefixes) {
  return connection_->onQueue([&]() -> int64_t {
    if (!connection_->db()) return 0;
    // The literal 0 matches the condition of the partial index idx_files_pending2, which holds
    // only the unread rows. The clause and its parameters must be built from the same prefixes, or
    // placeholders and values would not pair up.
    auto statement = connection_->db()->prepare("SELECT COUNT(*) FROM files WHERE meta_state = 0" +
                                                LibrarySql::excludingClause(excludingPrefixes) + ";");
    if (!statement || !bindTexts(*statement, LibrarySql::excludingParams(excludingPrefixes))) {
      return 0;
    }
    return singleInteger(*statement).value_or(0);
  });
}

// Returns at most limit paths, in no promised order. There is no cursor: rows drop out once
// updateMetadata() marks them as read, so a path that is never marked can come back on each call.
std::vector<std::string> LibraryDatabase::pathsAwaitingMetadata(int64_t limit,
                                                                const std::vector<std::string>& excludingPrefixes) {
  return connection_->onQueue([&] {
    std::vector<std::string> result;
    if (!connection_->db()) return result;
    auto params = LibrarySql::excludingParams(excludingPrefixes);
    auto statement = connection_->db()->prepare("SELECT path FROM files WHERE meta_state = 0" +
                                                LibrarySql::excludingClause(excludingPrefixes) + " LIMIT ?;");
    // The limit's placeholder follows those of the exclusions: with two exclusion parameters it is
    // number 3.
    if (!statement || !bindTexts(*statement, params) || !statement->bindInt64(int(params.size()) + 1, int32_t(limit))) {
      return result;
    }
    while (statement->step() == SqliteStatement::Step::row) result.push_back(statement->text(0));
    return result;
  });
}

int64_t LibraryDatabase::countUnder(const std::vector<std::string>& prefixes) {
  // Nested prefixes are reduced first, so that a file under two of them is counted once.
  auto disjoint = disjointPrefixes(prefixes);
  if (disjoint.empty()) return 0;
  return connection_->onQueue([&]() -> int64_t {
    if (!connection_->db()) return 0;
    return LibraryDatabaseSupport::countUnder(*connection_->db(), disjoint).value_or(0);
  });
}

// Keeps the outermost prefixes only. Sorting puts a prefix ahead of every longer text that begins
// with it, so comparing with those already kept is enough: "/a/b/", "/a/", "/a/b/", "/c/" become
// "/a/", "/a/b/", "/c/" and end as "/a/", "/c/".
std::vector<std::string> LibraryDatabase::disjointPrefixes(std::vector<std::string> prefixes) {
  std::sort(prefixes.begin(), prefixes.end());
  prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
  std::vector<std::string> kept;
  for (const auto& prefix : prefixes) {
    bool nested = false;
    for (const auto& outer : kept) {
      // True when prefix begins with outer. The comparison is plain text, so "/a" would also take
      // in "/ab": a prefix meant as a folder needs its closing separator.
      if (prefix.rfind(outer, 0) == 0) {
        nested = true;
        break;
      }
    }
    if (!nested) kept.push_back(prefix);
  }
  return kept;
}

nlohmann::json LibraryDatabase::Row::toJSONObject() const {
  return nlohmann::json{
      {"path", PathText::toJson(path)},
      {"name", PathText::toJson(name)},
      {"folderName", PathText::toJson(folderName)},
      {"format", format},
      {"sizeBytes", sizeBytes},
      {"duration", duration},
      {"sampleRate", sampleRate},
      {"bitDepth", bitDepth},
      {"channels", channels},
      {"modifiedAt", modifiedAt},
      {"description", description},
      {"favorite", favorite},
      {"metadataLoaded", metadataLoaded},
  };
}

// ---- Queries, maintenance and caches: handed to their data-access types ----

LibraryDatabase::Count LibraryDatabase::count(const Query& query, int64_t cap) { return queries_->count(query, cap); }

std::vector<LibraryDatabase::Row> LibraryDatabase::page(const Query& query) { return queries_->page(query); }

void LibraryDatabase::folderTotals(const std::vector<std::string>& excludingPrefixes,
                                   std::function<void(std::optional<FolderTotals>)> completion) {
  queries_->folderTotals(excludingPrefixes, std::move(completion));
}

void LibraryDatabase::listing(const Query& query, int64_t cap, std::function<void(Listing)> completion) {
  queries_->listing(query, cap, std::move(completion));
}

void LibraryDatabase::emptyListing(std::function<void(Listing)> completion) {
  queries_->emptyListing(std::move(completion));
}

std::optional<int64_t> LibraryDatabase::rank(const std::string& path, const Query& query) {
  return queries_->rank(path, query);
}

std::optional<LibraryDatabase::Row> LibraryDatabase::neighbour(const std::string& path, int64_t delta,
                                                               const Query& query) {
  return queries_->neighbour(path, delta, query);
}

std::optional<LibraryDatabase::Row> LibraryDatabase::randomRow(const Query& query,
                                                               const std::optional<std::string>& excluding) {
  return queries_->randomRow(query, excluding);
}

int64_t LibraryDatabase::indexOfNamePrefix(const Query& query, const std::string& prefix) {
  return queries_->indexOfNamePrefix(query, prefix);
}

std::vector<std::string> LibraryDatabase::duplicatePaths(const std::vector<std::string>& excludingPrefixes) {
  return queries_->duplicatePaths(excludingPrefixes);
}

int64_t LibraryDatabase::dominantSampleRate() { return queries_->dominantSampleRate(); }

bool LibraryDatabase::reconcileFolders(const std::vector<Folder>& wanted) {
  return maintenance_->reconcileFolders(wanted);
}

void LibraryDatabase::reconcileFoldersLater(std::vector<Folder> wanted, std::function<void()> then,
                                            std::function<void(bool)> completion) {
  maintenance_->reconcileFoldersLater(std::move(wanted), std::move(then), std::move(completion));
}

void LibraryDatabase::movePathPrefix(const std::string& from, const std::string& to,
                                     std::function<void(PathMoveResult)> completion) {
  maintenance_->movePathPrefix(from, to, std::move(completion));
}

bool LibraryDatabase::syncVirtualFolder(const std::string& name, const std::string& pathPrefix,
                                        const std::vector<Row>& rows) {
  return maintenance_->syncVirtualFolder(name, pathPrefix, rows);
}

bool LibraryDatabase::pruneVirtualFolder(const std::string& name, const std::vector<std::string>& keepingPathPrefixes) {
  return maintenance_->pruneVirtualFolder(name, keepingPathPrefixes);
}

void LibraryDatabase::whenIdle(std::function<void()> callback) { maintenance_->whenIdle(std::move(callback)); }

// Goes through the connection's WriteOrder, as removeAllLater() does, so that reads beside the
// queue wait for this work as well.
void LibraryDatabase::later(std::function<void()> work) { connection_->later(std::move(work)); }

bool LibraryDatabase::storeLevels(const std::string& path, double mtime, double peakDb, double rmsDb) {
  return caches_->storeLevels(path, mtime, peakDb, rmsDb);
}

std::optional<LibraryDatabase::Levels> LibraryDatabase::cachedLevels(const std::string& path, double mtime) {
  return caches_->cachedLevels(path, mtime);
}

bool LibraryDatabase::storeSimilarity(const std::string& path, double mtime, const std::vector<uint8_t>& vector) {
  return caches_->storeSimilarity(path, mtime, vector);
}

std::optional<std::vector<float>> LibraryDatabase::similarityVector(const std::string& path) {
  return caches_->similarityVector(path);
}

std::vector<LibraryDatabase::SimilarityEntry> LibraryDatabase::allSimilarityVectors() {
  return caches_->allSimilarityVectors();
}

LibraryDatabase::SimilarityProgress LibraryDatabase::similarityProgress() { return caches_->similarityProgress(); }

std::vector<LibraryDatabase::SimilarityWork> LibraryDatabase::pathsAwaitingSimilarityPage(
    int64_t afterRowid, int64_t limit, const std::vector<std::string>& excludingPrefixes) {
  return caches_->pathsAwaitingSimilarityPage(afterRowid, limit, excludingPrefixes);
}

std::vector<std::pair<std::string, double>> LibraryDatabase::pathsAwaitingSimilarity(
    int64_t limit, const std::vector<std::string>& excludingPrefixes) {
  return caches_->pathsAwaitingSimilarity(limit, excludingPrefixes);
}
