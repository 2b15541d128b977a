#pragma once
// Hands the rows of a scan to the library's queue in batches, so the walk goes on while the
// previous batch is written. At most `depth` batches wait or run at once: a walk faster than
// the database waits for it instead of holding the whole tree's rows.
#include <cstdint>
#include <deque>
#include <future>
#include <string>
#include <vector>

#include "library/LibraryDatabase.h"

class ScanBatchWriter {
 public:
  ScanBatchWriter(LibraryDatabase& database, std::string folderName, int64_t batchSize, size_t depth = 2);
  // Waits for the batches still on the queue.
  ~ScanBatchWriter();
  ScanBatchWriter(const ScanBatchWriter&) = delete;
  ScanBatchWriter& operator=(const ScanBatchWriter&) = delete;

  // True when the row completed a batch, which went to the queue.
  bool add(LibraryDatabase::Row row);
  // Hands over the rows not yet sent and waits until every batch is written or refused.
  void finish();
  // Rows of the batches answered so far that the database refused.
  int64_t refusedRows() const { return refused_; }

 private:
  struct Sent {
    std::future<bool> written;
    int64_t rows = 0;
  };
  void send();
  void settleOldest();

  LibraryDatabase& database_;
  std::string folderName_;
  size_t batchSize_;
  size_t depth_;
  std::vector<LibraryDatabase::Row> pending_;
  std::deque<Sent> sent_;
  int64_t refused_ = 0;
};
