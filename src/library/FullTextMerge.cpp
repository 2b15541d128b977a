#include "library/FullTextMerge.h"

#include "library/LibraryConnection.h"
#include "platform/formats/SqliteDb.h"
#include "platform/queues/Clock.h"

#include <utility>

namespace {

// Pages one merge command writes: about a millisecond of work.
constexpr int pagesPerMerge = 16;
// A step merges for about this long, then lets queued work in: a search typed meanwhile waits
// no longer than that.
constexpr double stepSeconds = 0.005;

}  // namespace

bool FullTextMerge::takeOver() {
  return connection_.exec("INSERT INTO files_fts(files_fts, rank) VALUES('automerge', 0);");
}

void FullTextMerge::hold(bool held) {
  held_ = held;
  if (!held_ && std::exchange(wanted_, false)) schedule();
}

void FullTextMerge::scheduleOpening() {
  if (held_) {
    wanted_ = true;
    return;
  }
  schedule();
}

void FullTextMerge::schedule() {
  if (queued_ || stopped_) return;
  queued_ = true;
  connection_.queue().async([this] { step(); });
}

void FullTextMerge::step() {
  queued_ = false;
  SqliteDb* db = connection_.db();
  if (stopped_ || !db) return;
  const double began = Clock::monotonicSeconds();
  const std::string merge =
      "INSERT INTO files_fts(files_fts, rank) VALUES('merge', " + std::to_string(pagesPerMerge) + ");";
  bool worked = false;
  do {
    const int64_t before = db->totalChanges();
    if (!connection_.exec(merge)) return;
    // A merge that found nothing to do changes at most one row.
    worked = db->totalChanges() - before >= 2;
    // Merging leaves every searched text as it was.
    connection_.spareChangesSince(before);
  } while (worked && Clock::monotonicSeconds() - began < stepSeconds);
  if (worked) schedule();
}
