#include "platform/formats/SqliteDb.h"
#include "platform/queues/MainThreadGuard.h"

#include "platform/files/WriteFence.h"

#include <sqlite3.h>

#include <cstring>
#include <fstream>

#include <utility>

SqliteStatement::~SqliteStatement() {
  if (statement_) sqlite3_finalize(statement_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    if (statement_) sqlite3_finalize(statement_);
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

bool SqliteStatement::bindText(int index, std::string_view text) {
  return sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
}

bool SqliteStatement::bindInt64(int index, int64_t value) {
  return sqlite3_bind_int64(statement_, index, value) == SQLITE_OK;
}

bool SqliteStatement::bindDouble(int index, double value) {
  return sqlite3_bind_double(statement_, index, value) == SQLITE_OK;
}

bool SqliteStatement::bindBlob(int index, const std::vector<uint8_t>& bytes) {
  // A zero-length blob must stay a blob, not NULL.
  if (bytes.empty()) return sqlite3_bind_zeroblob(statement_, index, 0) == SQLITE_OK;
  return sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) == SQLITE_OK;
}

bool SqliteStatement::bindNull(int index) { return sqlite3_bind_null(statement_, index) == SQLITE_OK; }

SqliteStatement::Step SqliteStatement::step() {
  MainThreadGuard::check("SQLite step");
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return Step::row;
  if (rc == SQLITE_DONE) return Step::done;
  return Step::error;
}

void SqliteStatement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

bool SqliteStatement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::string SqliteStatement::text(int column) const { return std::string(textView(column)); }

std::string_view SqliteStatement::textView(int column) const {
  auto* bytes = sqlite3_column_text(statement_, column);
  if (!bytes) return {};
  int size = sqlite3_column_bytes(statement_, column);
  return {reinterpret_cast<const char*>(bytes), size_t(size)};
}

int64_t SqliteStatement::int64(int column) const { return sqlite3_column_int64(statement_, column); }

int32_t SqliteStatement::int32(int column) const { return sqlite3_column_int(statement_, column); }

double SqliteStatement::real(int column) const { return sqlite3_column_double(statement_, column); }

std::vector<uint8_t> SqliteStatement::blob(int column) const {
  auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement_, column));
  int size = sqlite3_column_bytes(statement_, column);
  if (!bytes || size <= 0) return {};
  return std::vector<uint8_t>(bytes, bytes + size);
}

std::unique_ptr<SqliteDb> SqliteDb::open(const std::string& path, std::string* error) {
  return open(path, Options{}, error);
}

std::unique_ptr<SqliteDb> SqliteDb::open(const std::string& path, const Options& options, std::string* error) {
  // SQLite's memory statistics take one process-wide lock on every allocation: connections on
  // different threads (a search beside a read of every row) spent their time waiting on it. Set
  // before SQLite starts; once another part of the process has started it, it stays as it is.
  static const bool unmetered = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
  (void)unmetered;
  sqlite3* db = nullptr;
  // A database in a folder fenced off for this run is read, never changed.
  const bool readOnly = options.readOnly || WriteFence::refusal(path);
  int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (options.ownerSerialises) flags |= SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    if (error) *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 0);
  // Another connection's short write (a step of background upkeep) is waited for, not failed on.
  sqlite3_busy_timeout(db, 5000);
  return std::unique_ptr<SqliteDb>(new SqliteDb(db));
}

SqliteDb::~SqliteDb() { sqlite3_close_v2(db_); }

bool SqliteDb::exec(const std::string& sql, std::string* error) {
  char* message = nullptr;
  MainThreadGuard::check("SQLite statement");
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return true;
  if (error) *error = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return false;
}

std::optional<SqliteStatement> SqliteDb::prepare(const std::string& sql, std::string* error) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK || !statement) {
    if (error) *error = sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    return std::nullopt;
  }
  return SqliteStatement(statement);
}

void SqliteDb::setBusyTimeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

int64_t SqliteDb::changes() const { return sqlite3_changes64(db_); }

int64_t SqliteDb::totalChanges() const { return sqlite3_total_changes64(db_); }

std::string SqliteDb::lastError() const { return sqlite3_errmsg(db_); }

bool SqliteDb::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

bool SqliteDb::startsAsDatabase(const std::string& path) {
  static const char header[] = "SQLite format 3";  // with its NUL: 16 bytes
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  char start[sizeof header] = {};
  in.read(start, sizeof header);
  return in.gcount() == 0 || (in.gcount() == sizeof header && std::memcmp(start, header, sizeof header) == 0);
}

bool SqliteDb::schemaReadable() {
  const int code = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) & 0xff;
  return code != SQLITE_NOTADB && code != SQLITE_CORRUPT;
}

void SqliteDb::setProgressHandler(int instructions, std::function<bool()> stop) {
  stop_ = std::move(stop);
  if (!stop_) {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    return;
  }
  sqlite3_progress_handler(
      db_, instructions, [](void* self) { return static_cast<SqliteDb*>(self)->stop_() ? 1 : 0; }, this);
}

void SqliteDb::setRowHook(RowHook hook) {
  rowHook_ = std::move(hook);
  if (!rowHook_) {
    sqlite3_update_hook(db_, nullptr, nullptr);
    return;
  }
  sqlite3_update_hook(
      db_,
      [](void* self, int, const char* database, const char* table, sqlite3_int64 rowid) {
        static_cast<SqliteDb*>(self)->rowHook_(database, table, rowid);
      },
      this);
}

void SqliteDb::setLogHook(LogHook hook) {
  logHook_ = std::move(hook);
  if (!logHook_) {
    sqlite3_wal_autocheckpoint(db_, 1000);  // SQLite's default
    return;
  }
  sqlite3_wal_hook(
      db_,
      [](void* self, sqlite3*, const char*, int pages) {
        static_cast<SqliteDb*>(self)->logHook_(pages);
        return SQLITE_OK;
      },
      this);
}

bool SqliteDb::addPredicate(const std::string& name, int arguments, Predicate predicate) {
  if (arguments < 0 || arguments > 8) return false;
  predicates_.push_back(std::make_unique<Predicate>(std::move(predicate)));
  auto call = [](sqlite3_context* context, int count, sqlite3_value** values) {
    std::string_view texts[8];
    for (int i = 0; i < count && i < 8; ++i) {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(values[i]));
      if (bytes) texts[i] = std::string_view(bytes, size_t(sqlite3_value_bytes(values[i])));
    }
    const auto& function = *static_cast<Predicate*>(sqlite3_user_data(context));
    sqlite3_result_int(context, function(texts) ? 1 : 0);
  };
  return sqlite3_create_function_v2(db_, name.c_str(), arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                    predicates_.back().get(), call, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool SqliteDb::tokenize(const std::string& tokenizer, std::string_view text,
                        const std::function<void(std::string_view token)>& token) {
  fts5_api* api = nullptr;
  auto statement = prepare("SELECT fts5(?1);");
  if (!statement) return false;
  sqlite3_bind_pointer(statement->statement_, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  statement->step();
  if (!api || api->iVersion < 2) return false;
  void* context = nullptr;
  fts5_tokenizer methods{};
  if (api->xFindTokenizer(api, tokenizer.c_str(), &context, &methods) != SQLITE_OK) return false;
  Fts5Tokenizer* instance = nullptr;
  if (methods.xCreate(context, nullptr, 0, &instance) != SQLITE_OK) return false;
  auto callback = [](void* self, int, const char* bytes, int size, int, int) {
    (*static_cast<const std::function<void(std::string_view)>*>(self))(std::string_view(bytes, size_t(size)));
    return SQLITE_OK;
  };
  const int rc = methods.xTokenize(instance, const_cast<std::function<void(std::string_view)>*>(&token),
                                   FTS5_TOKENIZE_DOCUMENT, text.data(), int(text.size()), callback);
  methods.xDelete(instance);
  return rc == SQLITE_OK;
}
