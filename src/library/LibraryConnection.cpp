#include "library/LibraryConnection.h"

#include <iterator>
#include <utility>

#include "library/LibraryDatabaseSupport.h"
#include "library/NameOrder.h"
#include "library/TrigramFold.h"
#include "platform/files/FileIO.h"
#include "platform/formats/SqliteDb.h"
#include "platform/formats/Uuid.h"
#include "platform/queues/Clock.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainThreadGuard.h"
#include "state/UnreadableStateBackup.h"

using namespace LibraryDatabaseSupport;

namespace {

// Long enough to ride out another connection's write (a second instance, a probe), short
// enough that a stuck lock surfaces as a logged failure instead of a hang.
constexpr int busyTimeoutMs = 5000;
// Changed rows listed for the search texts before they are read again in full instead.
constexpr size_t largestChangeList = 1000000;
// Pages of write-ahead log (64 MB) a checkpoint waits for.
constexpr int checkpointPages = 16384;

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

// Rows above the mark are not in the index yet: FullTextFill puts them there.
const char* const createUpto = "CREATE TABLE IF NOT EXISTS files_fts_upto (upto INTEGER NOT NULL);";

const char* const triggerInsert =
    "CREATE TRIGGER files_ai AFTER INSERT ON files\n"
    "    WHEN new.rowid <= (SELECT upto FROM files_fts_upto) BEGIN\n"
    "    INSERT INTO files_fts(rowid, name, description) VALUES (new.rowid, new.name, "
    "new.description);\nEND;";
const char* const triggerDelete =
    "CREATE TRIGGER files_ad AFTER DELETE ON files\n"
    "    WHEN old.rowid <= (SELECT upto FROM files_fts_upto) BEGIN\n"
    "    INSERT INTO files_fts(files_fts, rowid, name, description) VALUES ('delete', "
    "old.rowid, old.name, old.description);\nEND;";
const char* const triggerUpdate =
    "CREATE TRIGGER files_au AFTER UPDATE OF name, description ON files\n"
    "    WHEN old.rowid <= (SELECT upto FROM files_fts_upto) BEGIN\n"
    "    INSERT INTO files_fts(files_fts, rowid, name, description) VALUES ('delete', "
    "old.rowid, old.name, old.description);\n"
    "    INSERT INTO files_fts(rowid, name, description) VALUES (new.rowid, new.name, "
    "new.description);\nEND;";

// What the search texts kept beside the library are checked against: every write of a searched
// text or of the name order moves the generation in its own transaction, and the identity tells
// this library from every other.
const char* const createState =
    "CREATE TABLE IF NOT EXISTS files_state (generation INTEGER NOT NULL, identity TEXT NOT NULL);";
const char* const bumpGeneration = "UPDATE files_state SET generation = generation + 1;";
const std::pair<const char*, std::string> generationTriggers[] = {
    {"files_gi", std::string("CREATE TRIGGER files_gi AFTER INSERT ON files BEGIN ") + bumpGeneration + " END;"},
    {"files_gd", std::string("CREATE TRIGGER files_gd AFTER DELETE ON files BEGIN ") + bumpGeneration + " END;"},
    {"files_gu", std::string("CREATE TRIGGER files_gu AFTER UPDATE OF name, name_lower, description, path ON files "
                             "BEGIN ") +
                     bumpGeneration + " END;"},
};

// Each list order has an index on exactly its ORDER BY: the column, the name without case, the
// path. A page deep in a list is then skipped to inside the index, and an ascending list never
// sorts (descending keeps its ascending tie-breaks, which sort among rows of equal key). The
// name order, every list's default, is built first after a first fill.
const std::pair<std::string, std::string> orderIndexes[] = {
    {NameOrder::index, "ON files(" + NameOrder::columns() + ")"},
    {"idx_files_name_lower2", "ON files(name_lower, path)"},
    {"idx_files_duration2", "ON files(duration, " + NameOrder::columns() + ")"},
    {"idx_files_size2", "ON files(size_bytes, " + NameOrder::columns() + ")"},
    {"idx_files_sample2", "ON files(sample_rate, " + NameOrder::columns() + ")"},
    {"idx_files_format2", "ON files(format, " + NameOrder::columns() + ")"},
    {"idx_files_modified2", "ON files(modified_at, " + NameOrder::columns() + ")"},
};

}  // namespace

LibraryConnection::LibraryConnection(std::string path, const std::function<void(SqliteDb*)>& opened, bool searchOpens)
    : fileURL_(std::move(path)), queue_("fi.quendral.tambrelix.library-db") {
  // Before the queue's first work, which asks for the opening's merge.
  fullTextMerge_.hold(searchOpens);
  // Once a run, before any window: the file opens and its schema and settings are read, the same
  // work whatever the library holds, and every later use needs it done.
  MainThreadGuard::Allowed opening("opening the library file");
  queue_.sync([&] {
    open();
    if (opened) opened(db_.get());
  });
}

LibraryConnection::~LibraryConnection() {
  queue_.sync([this] {
    closing_ = true;
    fullTextMerge_.stop();
    fullTextFill_.stop();
  });
}

void LibraryConnection::logError(const std::string& message) { Log::write("TAMBRELIX: LibraryDatabase - " + message); }

bool LibraryConnection::exec(const std::string& sql) {
  if (!db_) return false;
  std::string error;
  if (db_->exec(sql, &error)) return true;
  logError(error);
  return false;
}

bool LibraryConnection::columnExists(const std::string& table, const std::string& column) {
  auto statement = db_->prepare("PRAGMA table_info(" + table + ");");
  if (!statement) return false;
  while (statement->step() == SqliteStatement::Step::row) {
    if (statement->text(1) == column) return true;
  }
  return false;
}

bool LibraryConnection::transaction(const std::function<bool()>& body) {
  if (!db_) return false;
  if (!exec("BEGIN IMMEDIATE;")) return false;
  inTransaction_ = true;
  if (!body()) {
    inTransaction_ = false;
    logError("write failed, rolled back: " + db_->lastError());
    exec("ROLLBACK;");
    return false;
  }
  if (beforeCommit_) beforeCommit_();
  const bool committed = exec("COMMIT;");
  inTransaction_ = false;
  if (!committed && db_->inTransaction()) exec("ROLLBACK;");
  if (afterCommit_) afterCommit_(committed);
  if (checkpointDue_) {
    checkpointDue_ = false;
    exec("PRAGMA wal_checkpoint(PASSIVE);");
  }
  if (!committed) return false;
  fullTextMerge_.schedule();
  return true;
}

std::optional<std::string> LibraryConnection::orderIndex(const std::string& column) {
  if (column == "name") return std::string(NameOrder::index);
  for (const auto& [name, definition] : orderIndexes) {
    if (definition == "ON files(" + column + ", " + NameOrder::columns() + ")") return name;
  }
  return std::nullopt;
}

bool LibraryConnection::createOrderIndexes() {
  bool ok = true;
  for (const auto& index : orderIndexes) {
    ok = exec(std::string("CREATE INDEX IF NOT EXISTS ") + index.first + " " + index.second + ";") && ok;
  }
  return ok;
}

bool LibraryConnection::clearFiles() {
  // Without a trigger the DELETE empties the table at once and names no row; the emptied index
  // then takes rows in from the start.
  fileChanges_ = {{}, true, false};
  announceFileChange();
  return exec("DROP TRIGGER IF EXISTS files_ad;") && exec("DROP TRIGGER IF EXISTS files_gd;") &&
         exec("DELETE FROM files;") && exec("INSERT INTO files_fts(files_fts) VALUES('delete-all');") &&
         exec(triggerDelete) && exec(generationTriggers[1].second) && exec(bumpGeneration) &&
         exec("UPDATE files_fts_upto SET upto = 0;");
}

bool LibraryConnection::beginFirstFill() {
  if (!db_) return false;
  if (firstFills_ > 0) {
    ++firstFills_;
    return true;
  }
  auto any = db_->prepare("SELECT 1 FROM files LIMIT 1;");
  if (!any || any->step() != SqliteStatement::Step::done) return false;
  for (const auto& index : orderIndexes) {
    if (!exec(std::string("DROP INDEX IF EXISTS ") + index.first + ";")) {
      createOrderIndexes();
      return false;
    }
  }
  ++firstFills_;
  return true;
}

void LibraryConnection::endFirstFill() {
  MainThreadGuard::check("waiting for the order indexes");
  endFirstFillLater().wait();
}

std::future<void> LibraryConnection::endFirstFillLater() {
  auto ended = std::make_shared<std::promise<void>>();
  auto future = ended->get_future();
  queue_.async([this, ended] { buildOrderIndex(0, ended); });
  return future;
}

void LibraryConnection::buildOrderIndex(size_t at, const std::shared_ptr<std::promise<void>>& ended) {
  // Each index is a piece of queue work of its own that queues the next: the lists and writes
  // queued meanwhile get in between instead of waiting seconds for all of them. A fill that
  // began meanwhile leaves the rest to its own end; a closing library to its next opening.
  if (firstFills_ == 1 && !closing_ && at < std::size(orderIndexes)) {
    const auto& index = orderIndexes[at];
    exec(std::string("CREATE INDEX IF NOT EXISTS ") + index.first + " " + index.second + ";");
    queue_.async([this, at, ended] { buildOrderIndex(at + 1, ended); });
    return;
  }
  if (firstFills_ > 0 && --firstFills_ == 0 && !closing_) {
    createOrderIndexes();  // those a fill that began meanwhile kept from being built
    // The indexes went into the log in one piece: until it is emptied every page read looks
    // through all of it, which made the lists several times slower.
    exec("PRAGMA wal_checkpoint(TRUNCATE);");
    fullTextFill_.schedule();
  }
  ended->set_value();
}

bool LibraryConnection::setAsideDamagedFile() {
  const auto now = Clock::now();
  setAside_ = UnreadableStateBackup::setAside(fileURL_, now);
  if (!setAside_) return false;
  Log::write("TAMBRELIX: LibraryDatabase - " + fileURL_ + " is no library; set aside as " + *setAside_);
  // Its log would be played into the new file: it goes along. The shared index is made again.
  for (const char* companion : {"-wal", "-journal"}) {
    const std::string path = fileURL_ + companion;
    if (FileIO::existsNoFollow(path) && !UnreadableStateBackup::setAside(path, now)) return false;
  }
  FileIO::removeFile(fileURL_ + "-shm").ignore("a shared index that stays is one SQLite rebuilds");
  return true;
}

void LibraryConnection::open() {
  std::string error;
  // Only the queue uses the connection, one piece of work at a time.
  SqliteDb::Options options;
  options.ownerSerialises = true;
  // A device (or another non-file) in the library's place, or a file that is no database, would
  // fail every statement at every start: it is kept as a dated copy and a new library is made,
  // which the session's folders fill again. A folder in its place fails to open and is left.
  // Looked at before SQLite opens it, which would drop a log it cannot read.
  const bool regular = FileIO::isRegularFile(fileURL_);
  const bool noLibrary =
      regular ? !SqliteDb::startsAsDatabase(fileURL_) : FileIO::exists(fileURL_) && !FileIO::isDirectory(fileURL_);
  if (noLibrary && !setAsideDamagedFile()) return;
  db_ = SqliteDb::open(fileURL_, options, &error);
  if (db_ && !db_->schemaReadable()) {
    db_.reset();
    if (!setAsideDamagedFile()) return;
    db_ = SqliteDb::open(fileURL_, options, &error);
  }
  if (!db_) {
    Log::write("TAMBRELIX: LibraryDatabase - open failed at " + fileURL_);
    return;
  }
  db_->setBusyTimeout(busyTimeoutMs);
  if (!TrigramFold::addTo(*db_)) logError("search function not added: " + db_->lastError());
  db_->setRowHook([this](std::string_view database, std::string_view table, int64_t rowid) {
    if (table != "files" || database != "main") return;
    announceFileChange();
    if (fileChanges_.all) return;
    if (fileChanges_.rowids.size() >= largestChangeList) {
      fileChanges_ = {{}, fileChanges_.emptied, true};
      return;
    }
    fileChanges_.rowids.push_back(rowid);
  });
  exec("PRAGMA journal_mode=WAL;");
  exec("DROP INDEX IF EXISTS idx_files_name;");
  exec("PRAGMA synchronous=NORMAL;");
  // Nine indexes and the trigram index are updated per row: a larger page cache keeps batch
  // writes of a big library from re-reading index pages on every insert.
  exec("PRAGMA cache_size=-65536;");
  // A scan batch dirties pages all over the nine indexes; checkpointing after every batch (the
  // default 1000 pages) wrote and synced each of them twice. Checkpoints at 64 MB of log cut
  // phase 1 of a 100,000-file scan by about a quarter; a larger cache or log gained nothing.
  // The checkpoint does not run inside the COMMIT that filled the log: there it took hundreds of
  // milliseconds after the rows were visible to the lists, which waited that long for the search
  // texts that hold them. A write's own checkpoint runs as it ends, once those texts are out, so
  // what reads after the write finds the log as short as before; other commits queue one.
  db_->setLogHook([this](int pages) {
    if (committed_ && !committedQueued_) {
      committedQueued_ = true;
      queue_.async([this] {
        committedQueued_ = false;
        if (committed_ && !closing_) committed_();
      });
    }
    if (pages < checkpointPages) return;
    if (inTransaction_) {
      checkpointDue_ = true;
      return;
    }
    if (checkpointQueued_) return;
    checkpointQueued_ = true;
    queue_.async([this] {
      checkpointQueued_ = false;
      if (db_ && !closing_) exec("PRAGMA wal_checkpoint(PASSIVE);");
    });
  });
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
  exec(
      "CREATE INDEX IF NOT EXISTS idx_files_pending2 ON files(meta_state, path) WHERE "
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

  // Order indexes of earlier versions, the narrow ones without the path among them: those left
  // a sort of every run of equal keys to each page.
  for (const char* legacy :
       {"idx_files_name_lower", "idx_files_name_nocase", "idx_files_duration", "idx_files_size", "idx_files_sample",
        "idx_files_format", "idx_files_modified", "idx_files_name_lower3", "idx_files_name3", "idx_files_duration3",
        "idx_files_size3", "idx_files_sample3", "idx_files_format3", "idx_files_modified3"}) {
    exec(std::string("DROP INDEX IF EXISTS ") + legacy + ";");
  }
  createOrderIndexes();
  bool hadIndex = false;
  if (auto statement = db_->prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'files_fts';")) {
    hadIndex = statement->step() == SqliteStatement::Step::row;
  }
  exec(createFts);
  exec(createUpto);
  if (auto automerge = db_->prepare("SELECT v FROM files_fts_config WHERE k = 'automerge';")) {
    if (automerge->step() != SqliteStatement::Step::row || automerge->int64(0) != 0) fullTextMerge_.takeOver();
  }
  // An index of a version without the mark holds every row; one made now must take them in.
  if (auto marks = db_->prepare("SELECT COUNT(*) FROM files_fts_upto;"); marks && singleInteger(*marks) == 0) {
    exec("INSERT INTO files_fts_upto (upto) SELECT ifnull(max(rowid), 0) FROM files;");
  }
  if (!hadDescription || !hadIndex) {
    exec("INSERT INTO files_fts(files_fts) VALUES('rebuild');");
    exec("UPDATE files_fts_upto SET upto = (SELECT ifnull(max(rowid), 0) FROM files);");
  }
  for (const char* name : {"files_ai", "files_ad", "files_au"})
    exec(std::string("DROP TRIGGER IF EXISTS ") + name + ";");
  exec(triggerInsert);
  exec(triggerDelete);
  exec(triggerUpdate);
  exec(createState);
  if (auto rows = db_->prepare("SELECT COUNT(*) FROM files_state;"); rows && singleInteger(*rows) == 0) {
    auto insert = db_->prepare("INSERT INTO files_state (generation, identity) VALUES (0, ?);");
    if (!insert || !insert->bindText(1, Uuid::make()) || insert->step() != SqliteStatement::Step::done) {
      logError("library state not made: " + db_->lastError());
    }
  }
  for (const auto& [name, create] : generationTriggers) {
    exec(std::string("DROP TRIGGER IF EXISTS ") + name + ";");
    exec(create);
  }
  fullTextMerge_.scheduleOpening();
  fullTextFill_.schedule();
  for (const char* column :
       {"levels_peak_db REAL", "levels_rms_db REAL", "levels_mtime REAL", "sim_vec BLOB", "sim_mtime REAL"}) {
    db_->exec(std::string("ALTER TABLE files ADD COLUMN ") + column + ";");
  }
}

int64_t LibraryConnection::searchedChanges() const { return db_ ? db_->totalChanges() - sparedChanges_ : 0; }

void LibraryConnection::spareChangesSince(int64_t total) {
  if (db_) sparedChanges_ += db_->totalChanges() - total;
}

LibraryConnection::FileChanges LibraryConnection::takeFileChanges() {
  announced_ = false;
  return std::exchange(fileChanges_, {});
}

void LibraryConnection::followFileChanges() {
  if (announced_ && filesChanged_) filesChanged_();
}

void LibraryConnection::announceFileChange() {
  if (announced_ || !filesChanged_) return;
  announced_ = true;
  queue_.async([this] {
    if (filesChanged_) filesChanged_();
  });
}

void LibraryConnection::whenFilesChange(std::function<void()> changed) { filesChanged_ = std::move(changed); }

void LibraryConnection::whenCommitted(std::function<void()> committed) { committed_ = std::move(committed); }

void LibraryConnection::aroundCommit(std::function<void()> before, std::function<void(bool)> after) {
  beforeCommit_ = std::move(before);
  afterCommit_ = std::move(after);
}
