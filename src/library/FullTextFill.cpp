#include "library/FullTextFill.h"

#include "library/LibraryConnection.h"
#include "library/LibraryDatabaseSupport.h"
#include "platform/formats/SqliteDb.h"

using namespace LibraryDatabaseSupport;

namespace {

// Rows one step indexes: a few tens of milliseconds of trigrams.
constexpr int64_t rowsPerStep = 1000;

}  // namespace

void FullTextFill::schedule() {
  if (queued_ || stopped_ || connection_.inFirstFill()) return;
  queued_ = true;
  connection_.queue().async([this] { step(); });
}

bool FullTextFill::behind() {
  SqliteDb* db = connection_.db();
  if (!db) return true;
  auto statement = db->prepare("SELECT (SELECT ifnull(max(rowid), 0) FROM files) > (SELECT upto FROM files_fts_upto);");
  return !statement || singleInteger(*statement).value_or(1) != 0;
}

void FullTextFill::step() {
  queued_ = false;
  SqliteDb* db = connection_.db();
  // Nothing behind: no write, so the write lock stays free for others.
  if (stopped_ || !db || connection_.inFirstFill() || !behind()) return;
  const int64_t before = db->totalChanges();
  bool more = false;
  bool ok = connection_.transaction([&] {
    auto upto = db->prepare("SELECT upto FROM files_fts_upto;");
    auto from = upto ? singleInteger(*upto) : std::nullopt;
    if (!from) return false;
    // The last row of this step: the step's last rowid, or the table's when fewer are left.
    auto last = db->prepare(
        "SELECT ifnull((SELECT rowid FROM files WHERE rowid > ?1 ORDER BY rowid LIMIT 1 OFFSET ?2),"
        " (SELECT ifnull(max(rowid), ?1) FROM files));");
    if (!last || !last->bindInt64(1, *from) || !last->bindInt64(2, rowsPerStep - 1)) return false;
    auto to = singleInteger(*last);
    if (!to) return false;
    if (*to <= *from) return true;
    auto fill = db->prepare(
        "INSERT INTO files_fts(rowid, name, description) SELECT rowid, name, description FROM files"
        " WHERE rowid > ? AND rowid <= ?;");
    auto mark = db->prepare("UPDATE files_fts_upto SET upto = ?;");
    if (!fill || !fill->bindInt64(1, *from) || !fill->bindInt64(2, *to) ||
        fill->step() != SqliteStatement::Step::done || !mark || !mark->bindInt64(1, *to) ||
        mark->step() != SqliteStatement::Step::done) {
      return false;
    }
    more = true;
    return true;
  });
  // Indexing leaves every searched text as it was.
  connection_.spareChangesSince(before);
  if (ok && more) schedule();
}
