#include "library/LibraryDatabase.h"

#include <algorithm>

#include "library/LibraryDatabaseSupport.h"
#include "library/LibrarySql.h"
#include "state/PathAliases.h"
#include "platform/os/FileIO.h"
#include "platform/os/Folders.h"
#include "platform/os/Log.h"
#include "platform/os/Paths.h"
#include "platform/formats/PathText.h"
#include "platform/formats/SqliteDb.h"
#include "platform/formats/Unicode.h"
#include "platform/formats/Uuid.h"

using namespace LibraryDatabaseSupport;

namespace {

// Long enough to ride out another connection's write (a second instance, a probe), short
// enough that a stuck lock surfaces as a logged failure instead of a hang.
constexpr int busyTimeoutMs = 5000;

const char* const createFolders =
    "CREATE TABLE IF NOT EXISTS folders (\n    path TEXT PRIMARY KEY,\n    name TEXT NOT NULL\n);";

const char* const createFiles =
    "CREATE TABLE IF NOT EXISTS files (\n"
    "    path TEXT PRIMARY KEY,\n"
    "    folder_name TEXT NOT NULL,\n"
    "    name TEXT NOT NULL,\n"
    "    name_lower TEXT NOT NULL,\n"
    "    format TEXT NOT NULL,\n"
    "    size_bytes INTEGER NOT NULL,\n"
    "    duration REAL NOT NULL,\n"
    "    sample_rate REAL NOT NULL,\n"
    "    bit_depth INTEGER NOT NULL,\n"
    "    channels INTEGER NOT NULL,\n"
    "    modified_at REAL NOT NULL,\n"
    "    -- 0 = embedded metadata not read yet, 1 = read\n"
    "    meta_state INTEGER NOT NULL DEFAULT 0,\n"
    "    -- embedded or user-entered description, searched through files_fts\n"
    "    description TEXT NOT NULL DEFAULT '',\n"
    "    -- the user's favourite mark, kept over rescans\n"
    "    favorite INTEGER NOT NULL DEFAULT 0\n"
    ");";

const char* const createFts =
    "CREATE VIRTUAL TABLE IF NOT EXISTS files_fts USING fts5(\n"
    "    name, description, content='files', content_rowid='rowid', tokenize='trigram'\n);";

const char* const triggerInsert =
    "CREATE TRIGGER IF NOT EXISTS files_ai AFTER INSERT ON files BEGIN\n"
    "    INSERT INTO files_fts(rowid, name, description) VALUES (new.rowid, new.name, "
    "new.description);\nEND;";
const char* const triggerDelete =
    "CREATE TRIGGER IF NOT EXISTS files_ad AFTER DELETE ON files BEGIN\n"
    "    INSERT INTO files_fts(files_fts, rowid, name, description) VALUES ('delete', "
    "old.rowid, old.name, old.description);\nEND;";
const char* const triggerUpdate =
    "CREATE TRIGGER IF NOT EXISTS files_au AFTER UPDATE OF name, description ON files BEGIN\n"
    "    INSERT INTO files_fts(files_fts, rowid, name, description) VALUES ('delete', "
    "old.rowid, old.name, old.description);\n"
    "    INSERT INTO files_fts(rowid, name, description) VALUES (new.rowid, new.name, "
    "new.description);\nEND;";

// A batch is staged in a per-connection table and written by one INSERT ... SELECT. The
// trigger then fills the full-text index from a single statement: row by row, every statement
// opens a savepoint and FTS5 flushes its pending terms as a new segment at each one, which
// made the index about ten times dearer than the rows.
const char* const createInsertBatch =
    "CREATE TEMP TABLE IF NOT EXISTS insert_batch\n"
    "(path, folder_name, name, name_lower, format, size_bytes,\n"
    " duration, sample_rate, bit_depth, channels, modified_at, meta_state,\n"
    " description);";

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

bool stepDone(SqliteStatement& statement) {
  return statement.step() == SqliteStatement::Step::done;
}

}  // namespace

LibraryDatabase& LibraryDatabase::shared() {
  static LibraryDatabase* instance = [] {
    std::string folder = Folders::supportFolder();
    (void)FileIO::createDirectories(folder);  // a failure shows as a failed open
    return new LibraryDatabase(Paths::join(folder, "library.sqlite"));
  }();
  return *instance;
}

std::unique_ptr<LibraryDatabase> LibraryDatabase::temporary() {
  std::string base = Folders::temporaryBase().value_or("/nonexistent-temporary-folder");
  return atFile(Paths::join(base, "TAMBRELIX-bench-" + Uuid::make() + ".sqlite"));
}

std::unique_ptr<LibraryDatabase> LibraryDatabase::atFile(const std::string& path) {
  return std::unique_ptr<LibraryDatabase>(new LibraryDatabase(path));
}

LibraryDatabase::LibraryDatabase(std::string path)
    : fileURL_(std::move(path)), queue_("fi.quendral.tambrelix.library-db") {
  queue_.sync([this] { open(); });
}

LibraryDatabase::~LibraryDatabase() {
  queue_.sync([] {});
}

bool LibraryDatabase::isOpen() {
  return onQueue([this] { return db_ != nullptr; });
}

void LibraryDatabase::logError(const std::string& message) {
  Log::write("TAMBRELIX: LibraryDatabase - " + message);
}

bool LibraryDatabase::exec(const std::string& sql) {
  if (!db_) return false;
  std::string error;
  if (db_->exec(sql, &error)) return true;
  logError(error);
  return false;
}

bool LibraryDatabase::columnExists(const std::string& table, const std::string& column) {
  auto statement = db_->prepare("PRAGMA table_info(" + table + ");");
  if (!statement) return false;
  while (statement->step() == SqliteStatement::Step::row) {
    if (statement->text(1) == column) return true;
  }
  return false;
}

bool LibraryDatabase::transaction(const std::function<bool()>& body) {
  if (!db_) return false;
  if (!exec("BEGIN IMMEDIATE;")) return false;
  if (!body()) {
    logError("write failed, rolled back: " + db_->lastError());
    exec("ROLLBACK;");
    return false;
  }
  if (!exec("COMMIT;")) {
    if (db_->inTransaction()) exec("ROLLBACK;");
    return false;
  }
  return true;
}

void LibraryDatabase::open() {
  std::string error;
  db_ = SqliteDb::open(fileURL_, &error);
  if (!db_) {
    Log::write("TAMBRELIX: LibraryDatabase - open failed at " + fileURL_);
    return;
  }
  db_->setBusyTimeout(busyTimeoutMs);
  exec("PRAGMA journal_mode=WAL;");
  exec("DROP INDEX IF EXISTS idx_files_name;");
  exec("PRAGMA synchronous=NORMAL;");
  // Nine indexes and the trigram index are updated per row: a larger page cache keeps batch
  // writes of a big library from re-reading index pages on every insert.
  exec("PRAGMA cache_size=-65536;");
  // A scan batch dirties pages all over the nine indexes; checkpointing after every batch (the
  // default 1000 pages) wrote and synced each of them twice. Checkpoints at 64 MB of log cut
  // phase 1 of a 100,000-file scan by about a quarter; a larger cache or log gained nothing.
  exec("PRAGMA wal_autocheckpoint=16384;");
  exec(createFolders);
  exec(createFiles);
  // These fail harmlessly when the column exists.
  db_->exec("ALTER TABLE files ADD COLUMN meta_state INTEGER NOT NULL DEFAULT 0;");
  db_->exec("ALTER TABLE files ADD COLUMN favorite INTEGER NOT NULL DEFAULT 0;");
  db_->exec("ALTER TABLE folders ADD COLUMN dev INTEGER;");

  bool hadDescription = columnExists("files", "description");
  if (!hadDescription) {
    exec("ALTER TABLE files ADD COLUMN description TEXT NOT NULL DEFAULT '';");
    exec("DROP TRIGGER IF EXISTS files_ai;");
    exec("DROP TRIGGER IF EXISTS files_ad;");
    exec("DROP TRIGGER IF EXISTS files_au;");
    exec("DROP TABLE IF EXISTS files_fts;");
    exec("UPDATE files SET meta_state = 0;");  // read every file again for its description
  }
  exec("CREATE INDEX IF NOT EXISTS idx_files_folder ON files(folder_name);");
  exec("DROP INDEX IF EXISTS idx_files_pending;");
  exec("CREATE INDEX IF NOT EXISTS idx_files_pending2 ON files(meta_state, path) WHERE "
       "meta_state = 0;");

  std::optional<int64_t> version;
  if (auto statement = db_->prepare("PRAGMA user_version;")) version = singleInteger(*statement);
  if (!version || *version <= 0) {
    // Rows marked read without a sample rate are read again.
    exec("UPDATE files SET meta_state = 0 WHERE meta_state = 1 AND sample_rate = 0;");
    exec("PRAGMA user_version = 1;");
    version = 1;
  }
  if (*version == 1) {
    // Rows read and found to have no duration go.
    exec("DELETE FROM files WHERE meta_state = 1 AND duration <= 0;");
    exec("PRAGMA user_version = 2;");
  }

  exec("DROP INDEX IF EXISTS idx_files_name_lower;");
  exec("CREATE INDEX IF NOT EXISTS idx_files_name_lower2 ON files(name_lower, path);");
  for (const char* legacy : {"idx_files_name_nocase", "idx_files_duration", "idx_files_size",
                             "idx_files_sample", "idx_files_format", "idx_files_modified"}) {
    exec(std::string("DROP INDEX IF EXISTS ") + legacy + ";");
  }
  const char* const sortIndexes[][2] = {
      {"idx_files_name_path", "ON files(name COLLATE NOCASE, path)"},
      {"idx_files_duration2", "ON files(duration, name COLLATE NOCASE, path)"},
      {"idx_files_size2", "ON files(size_bytes, name COLLATE NOCASE, path)"},
      {"idx_files_sample2", "ON files(sample_rate, name COLLATE NOCASE, path)"},
      {"idx_files_format2", "ON files(format, name COLLATE NOCASE, path)"},
      {"idx_files_modified2", "ON files(modified_at, name COLLATE NOCASE, path)"},
  };
  for (const auto& index : sortIndexes) {
    exec(std::string("CREATE INDEX IF NOT EXISTS ") + index[0] + " " + index[1] + ";");
  }
  bool hadIndex = false;
  if (auto statement = db_->prepare(
          "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'files_fts';")) {
    hadIndex = statement->step() == SqliteStatement::Step::row;
  }
  exec(createFts);
  exec(triggerInsert);
  exec(triggerDelete);
  exec("DROP TRIGGER IF EXISTS files_au;");
  exec(triggerUpdate);
  // A full-text index made now must take in the rows that are already there.
  if (!hadDescription || !hadIndex) exec("INSERT INTO files_fts(files_fts) VALUES('rebuild');");
  for (const char* column : {"levels_peak_db REAL", "levels_rms_db REAL", "levels_mtime REAL",
                             "sim_vec BLOB", "sim_mtime REAL"}) {
    db_->exec(std::string("ALTER TABLE files ADD COLUMN ") + column + ";");
  }
}

// ---- Writes ----

bool LibraryDatabase::addFolder(const std::string& name, const std::string& path) {
  return onQueue([&] {
    removedFolders_.erase(name);
    if (!db_) return false;
    auto statement = db_->prepare(
        "INSERT INTO folders (path, name) VALUES (?, ?) ON CONFLICT(path) DO UPDATE SET name = "
        "excluded.name;");
    if (!statement || !bindTexts(*statement, {path, name}) || !stepDone(*statement)) {
      logError(db_->lastError());
      return false;
    }
    return true;
  });
}

bool LibraryDatabase::insert(const std::vector<Row>& rows) {
  if (rows.empty()) return true;
  return onQueue([&] {
    std::vector<const Row*> kept;
    kept.reserve(rows.size());
    for (const auto& row : rows) {
      if (!removedFolders_.count(row.folderName)) kept.push_back(&row);
    }
    if (kept.empty()) return true;
    return transaction([&] {
      if (!db_->exec(createInsertBatch) || !db_->exec("DELETE FROM temp.insert_batch;")) {
        return false;
      }
      auto statement = db_->prepare(stageFile);
      if (!statement) return false;
      for (const Row* row : kept) {
        statement->reset();
        bool bound = statement->bindText(1, row->path) && statement->bindText(2, row->folderName) &&
                     statement->bindText(3, row->name) &&
                     statement->bindText(4, Unicode::lowercased(row->name)) &&
                     statement->bindText(5, row->format) &&
                     statement->bindInt64(6, row->sizeBytes) &&
                     statement->bindDouble(7, row->duration) &&
                     statement->bindDouble(8, row->sampleRate) &&
                     statement->bindInt64(9, row->bitDepth) &&
                     statement->bindInt64(10, row->channels) &&
                     statement->bindDouble(11, row->modifiedAt) &&
                     statement->bindInt64(12, row->metadataLoaded ? 1 : 0) &&
                     statement->bindText(13, row->description);
        if (!bound || !stepDone(*statement)) return false;
      }
      return db_->exec(upsertFiles) && db_->exec("DELETE FROM temp.insert_batch;");
    });
  });
}

bool LibraryDatabase::removeFolder(const std::string& path) {
  return onQueue([&] {
    if (!db_) return false;
    std::optional<std::string> name;
    if (auto statement = db_->prepare("SELECT name FROM folders WHERE path = ?;")) {
      statement->bindText(1, path);
      if (statement->step() == SqliteStatement::Step::row) name = statement->text(0);
    }
    if (!name) return true;  // not a library folder: nothing to delete
    bool nameStillUsed = false;
    bool ok = transaction([&] {
      if (!deleteRootRows(*db_, *name, path)) return false;
      auto folder = db_->prepare("DELETE FROM folders WHERE path = ?;");
      if (!folder || !folder->bindText(1, path) || !stepDone(*folder)) return false;
      auto other = db_->prepare("SELECT 1 FROM folders WHERE name = ? LIMIT 1;");
      if (other && other->bindText(1, *name)) {
        nameStillUsed = other->step() == SqliteStatement::Step::row;
      }
      return true;
    });
    if (ok && !nameStillUsed) removedFolders_.insert(*name);
    return ok;
  });
}

bool LibraryDatabase::removeAll() {
  return onQueue([&] {
    if (!db_) return false;
    std::vector<std::string> names;
    if (auto statement = db_->prepare("SELECT name FROM folders;")) {
      while (statement->step() == SqliteStatement::Step::row) names.push_back(statement->text(0));
    }
    bool ok = transaction([&] {
      return db_->exec("DELETE FROM files;") && db_->exec("DELETE FROM folders;");
    });
    if (ok) removedFolders_.insert(names.begin(), names.end());
    return ok;
  });
}

bool LibraryDatabase::updateMetadata(const std::vector<Metadata>& items) {
  if (items.empty()) return true;
  return onQueue([&] {
    return transaction([&] {
      auto audio = db_->prepare(
          "UPDATE files SET duration = ?, sample_rate = ?, bit_depth = ?, channels = ?, "
          "meta_state = 1 WHERE path = ?;");
      auto text = db_->prepare("UPDATE files SET description = ? WHERE path = ?;");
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
  return onQueue([&] {
    if (!db_) return false;
    auto statement = db_->prepare("UPDATE files SET favorite = ? WHERE path = ?;");
    bool ok = statement && statement->bindInt64(1, on ? 1 : 0) && statement->bindText(2, path) &&
              stepDone(*statement);
    if (!ok) logError(db_->lastError());
    return ok;
  });
}

bool LibraryDatabase::setDescription(const std::string& path, const std::string& text) {
  return onQueue([&] {
    if (!db_) return false;
    auto statement = db_->prepare("UPDATE files SET description = ? WHERE path = ?;");
    bool ok = statement && bindTexts(*statement, {text, path}) && stepDone(*statement);
    if (!ok) logError(db_->lastError());
    return ok;
  });
}

bool LibraryDatabase::setFolderDevice(const std::string& path, int64_t dev) {
  return onQueue([&] {
    if (!db_) return false;
    auto statement = db_->prepare("UPDATE folders SET dev = ? WHERE path = ?;");
    bool ok = statement && statement->bindInt64(1, dev) && statement->bindText(2, path) &&
              stepDone(*statement);
    if (!ok) logError(db_->lastError());
    return ok;
  });
}

bool LibraryDatabase::deletePaths(const std::vector<std::string>& paths) {
  if (paths.empty()) return true;
  return onQueue([&] {
    return transaction([&] {
      auto statement = db_->prepare("DELETE FROM files WHERE path = ?;");
      if (!statement) return false;
      for (const auto& path : paths) {
        statement->reset();
        if (!statement->bindText(1, path) || !stepDone(*statement)) return false;
      }
      return true;
    });
  });
}

bool LibraryDatabase::invalidateForRescan() {
  return onQueue([&] {
    return transaction([&] {
      return db_->exec(
                 "UPDATE files SET meta_state = 0 WHERE folder_name IN (SELECT name FROM "
                 "folders);") &&
             db_->exec(
                 "UPDATE files SET sim_vec = NULL, sim_mtime = NULL WHERE sim_vec IS NOT NULL "
                 "AND length(sim_vec) = 0;");
    });
  });
}

// ---- Simple readers ----

std::vector<LibraryDatabase::Folder> LibraryDatabase::folders() {
  return onQueue([&] {
    std::vector<Folder> result;
    if (!db_) return result;
    auto statement = db_->prepare("SELECT name, path FROM folders ORDER BY name;");
    if (!statement) return result;
    while (statement->step() == SqliteStatement::Step::row) {
      result.push_back({statement->text(0), statement->text(1)});
    }
    return result;
  });
}

std::map<std::string, int64_t> LibraryDatabase::folderCounts() {
  return onQueue([&] {
    std::map<std::string, int64_t> result;
    if (!db_) return result;
    auto statement =
        db_->prepare("SELECT folder_name, COUNT(*) FROM files GROUP BY folder_name;");
    if (!statement) return result;
    while (statement->step() == SqliteStatement::Step::row) {
      result[statement->text(0)] = statement->int64(1);
    }
    return result;
  });
}

std::optional<int64_t> LibraryDatabase::folderDevice(const std::string& path) {
  return onQueue([&]() -> std::optional<int64_t> {
    if (!db_) return std::nullopt;
    auto statement = db_->prepare("SELECT dev FROM folders WHERE path = ?;");
    if (!statement || !statement->bindText(1, path)) return std::nullopt;
    if (statement->step() != SqliteStatement::Step::row || statement->isNull(0)) return std::nullopt;
    return statement->int64(0);
  });
}

std::optional<LibraryDatabase::Row> LibraryDatabase::row(const std::string& path) {
  return onQueue([&]() -> std::optional<Row> {
    if (!db_) return std::nullopt;
    auto statement =
        db_->prepare(std::string("SELECT ") + rowColumns + " FROM files WHERE path = ?;");
    if (!statement || !statement->bindText(1, path)) return std::nullopt;
    if (statement->step() != SqliteStatement::Step::row) return std::nullopt;
    return readRow(*statement);
  });
}

std::unordered_map<std::string, double> LibraryDatabase::knownModifiedTimes(
    const std::string& folderName, const std::optional<std::string>& underPath) {
  return onQueue([&] {
    std::unordered_map<std::string, double> result;
    if (!db_) return result;
    std::string sql = "SELECT path, modified_at FROM files WHERE folder_name = ?";
    std::vector<std::string> params = {folderName};
    if (underPath) {
      std::string joined;
      for (const auto& spelling : PathAliases::pathAliases(*underPath)) {
        if (!joined.empty()) joined += " OR ";
        joined += "(path >= ? AND path < ?)";
        auto [low, high] = LibrarySql::folderRange(spelling);
        params.push_back(low);
        params.push_back(high);
      }
      sql += " AND (" + joined + ")";
    }
    auto statement = db_->prepare(sql + ";");
    if (!statement || !bindTexts(*statement, params)) return result;
    while (statement->step() == SqliteStatement::Step::row) {
      result[statement->text(0)] = statement->real(1);
    }
    return result;
  });
}

int64_t LibraryDatabase::favoritesCount(const std::vector<std::string>& excludingPrefixes) {
  return onQueue([&]() -> int64_t {
    if (!db_) return 0;
    auto statement = db_->prepare("SELECT COUNT(*) FROM files WHERE favorite = 1" +
                                  LibrarySql::excludingClause(excludingPrefixes) + ";");
    if (!statement || !bindTexts(*statement, LibrarySql::excludingParams(excludingPrefixes))) {
      return 0;
    }
    return singleInteger(*statement).value_or(0);
  });
}

int64_t LibraryDatabase::countAwaitingMetadata(const std::vector<std::string>& excludingPrefixes) {
  return onQueue([&]() -> int64_t {
    if (!db_) return 0;
    auto statement = db_->prepare("SELECT COUNT(*) FROM files WHERE meta_state = 0" +
                                  LibrarySql::excludingClause(excludingPrefixes) + ";");
    if (!statement || !bindTexts(*statement, LibrarySql::excludingParams(excludingPrefixes))) {
      return 0;
    }
    return singleInteger(*statement).value_or(0);
  });
}

std::vector<std::string> LibraryDatabase::pathsAwaitingMetadata(
    int64_t limit, const std::vector<std::string>& excludingPrefixes) {
  return onQueue([&] {
    std::vector<std::string> result;
    if (!db_) return result;
    auto params = LibrarySql::excludingParams(excludingPrefixes);
    auto statement = db_->prepare("SELECT path FROM files WHERE meta_state = 0" +
                                  LibrarySql::excludingClause(excludingPrefixes) + " LIMIT ?;");
    if (!statement || !bindTexts(*statement, params) ||
        !statement->bindInt64(int(params.size()) + 1, int32_t(limit))) {
      return result;
    }
    while (statement->step() == SqliteStatement::Step::row) result.push_back(statement->text(0));
    return result;
  });
}

int64_t LibraryDatabase::countUnder(const std::vector<std::string>& prefixes) {
  auto disjoint = disjointPrefixes(prefixes);
  if (disjoint.empty()) return 0;
  return onQueue([&]() -> int64_t {
    if (!db_) return 0;
    auto statement = db_->prepare("SELECT COUNT(*) FROM files WHERE path >= ? AND path < ?;");
    if (!statement) return 0;
    int64_t total = 0;
    for (const auto& prefix : disjoint) {
      statement->reset();
      auto [low, high] = LibrarySql::folderRange(prefix);
      if (!bindTexts(*statement, {low, high})) return 0;
      total += singleInteger(*statement).value_or(0);
    }
    return total;
  });
}

std::vector<std::string> LibraryDatabase::disjointPrefixes(std::vector<std::string> prefixes) {
  std::sort(prefixes.begin(), prefixes.end());
  prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
  std::vector<std::string> kept;
  for (const auto& prefix : prefixes) {
    bool nested = false;
    for (const auto& outer : kept) {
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
