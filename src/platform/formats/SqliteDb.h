#pragma once
// A small wrapper over one SQLite connection and its prepared statements. Not thread-safe:
// the owner uses a connection from one thread (or one serial queue) at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class SqliteStatement {
 public:
  enum class Step { row, done, error };

  SqliteStatement() = default;
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Parameters are numbered from 1. Text and blobs are copied by SQLite.
  bool bindText(int index, std::string_view text);
  bool bindInt64(int index, int64_t value);
  bool bindDouble(int index, double value);
  bool bindBlob(int index, const std::vector<uint8_t>& bytes);
  bool bindNull(int index);

  Step step();
  // Ready to run again; bindings are cleared.
  void reset();

  bool isNull(int column) const;
  std::string text(int column) const;  // NULL reads as ""
  // The same without a copy: valid until the next step, reset or read of the column as another type.
  std::string_view textView(int column) const;
  int64_t int64(int column) const;
  int32_t int32(int column) const;
  double real(int column) const;
  std::vector<uint8_t> blob(int column) const;

 private:
  friend class SqliteDb;
  explicit SqliteStatement(sqlite3_stmt* statement) : statement_(statement) {}
  sqlite3_stmt* statement_ = nullptr;
};

class SqliteDb {
 public:
  struct Options {
    bool readOnly = false;  // else read-write, creating a missing file
    // The owner never uses the connection from two threads at once (one serial queue, one
    // thread): SQLite's own lock around every call is left out.
    bool ownerSerialises = false;
  };
  // False for a regular file with bytes that do not begin as a database does: SQLite would fail
  // every statement on it. True for a missing or empty file; read without opening it as one.
  static bool startsAsDatabase(const std::string& path);
  // Opens a database file; it waits up to 5 s for another connection's write lock. None on
  // failure, with the reason in *error.
  static std::unique_ptr<SqliteDb> open(const std::string& path, std::string* error = nullptr);
  static std::unique_ptr<SqliteDb> open(const std::string& path, const Options& options, std::string* error = nullptr);
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // Runs one or more statements without results; false with the message in *error.
  bool exec(const std::string& sql, std::string* error = nullptr);
  std::optional<SqliteStatement> prepare(const std::string& sql, std::string* error = nullptr);

  void setBusyTimeout(int milliseconds);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t changes() const;
  // Rows changed by every INSERT, UPDATE or DELETE since the connection opened, triggers' too.
  int64_t totalChanges() const;
  std::string lastError() const;
  bool inTransaction() const;
  // False when the file is no database or its schema is damaged, so every statement would fail;
  // true otherwise, a busy or locked file included.
  bool schemaReadable();
  // While set, stop() is asked about every `instructions` virtual-machine steps; when it answers
  // true the running statement ends with an error. An empty stop removes the handler.
  void setProgressHandler(int instructions, std::function<bool()> stop);
  // Told of every row this connection inserts, updates or deletes in a table with rowids
  // (database name, table, rowid), triggers' rows too, rolled back or not. Not told of a
  // DELETE without WHERE on a table without triggers, nor of rows an ON CONFLICT REPLACE drops.
  // An empty hook removes it.
  using RowHook = std::function<void(std::string_view database, std::string_view table, int64_t rowid)>;
  void setRowHook(RowHook hook);
  // Told, right after each commit of this connection to a database in write-ahead-log mode, of
  // the pages the log holds. Set, it takes the place of the automatic checkpoint: the owner
  // checkpoints when it likes. An empty hook brings the automatic checkpoint back.
  using LogHook = std::function<void(int pages)>;
  void setLogHook(LogHook hook);
  // A deterministic SQL function of `arguments` text arguments (NULL reads as empty) answering
  // 1 or 0. False when it could not be added.
  using Predicate = std::function<bool(const std::string_view* arguments)>;
  bool addPredicate(const std::string& name, int arguments, Predicate predicate);
  // Runs an FTS5 tokenizer of this connection (with no options) over a text: each token's bytes
  // in order. False when the tokenizer is not there or failed.
  bool tokenize(const std::string& tokenizer, std::string_view text,
                const std::function<void(std::string_view token)>& token);

 private:
  explicit SqliteDb(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  std::function<bool()> stop_;
  RowHook rowHook_;
  LogHook logHook_;
  std::vector<std::unique_ptr<Predicate>> predicates_;
};
