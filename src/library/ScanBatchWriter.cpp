/*
 * Collects rows in pending_, hands each full batch to the database and keeps its future in sent_,
 * oldest first, until the answer is read.
 */
#include "library/ScanBatchWriter.h"

#include <algorithm>
#include <utility>

#include "platform/queues/Log.h"

ScanBatchWriter::ScanBatchWriter(LibraryDatabase& database, std::string folderName, int64_t batchSize, size_t depth)
    : database_(database),
      folderName_(std::move(folderName)),
      batchSize_(size_t(std::max<int64_t>(batchSize, 1))),
      depth_(std::max<size_t>(depth, 1)) {
  pending_.reserve(batchSize_);
}

ScanBatchWriter::~ScanBatchWriter() {
  while (!sent_.empty()) settleOldest();
}

bool ScanBatchWriter::add(LibraryDatabase::Row row) {
  pending_.push_back(std::move(row));
  if (pending_.size() < batchSize_) return false;
  send();
  return true;
}

void ScanBatchWriter::finish() {
  if (!pending_.empty()) send();
  while (!sent_.empty()) settleOldest();
}

// With a depth of 2, a third batch blocks here until the older of the two is answered.
void ScanBatchWriter::send() {
  while (sent_.size() >= depth_) settleOldest();
  Sent batch;
  batch.rows = int64_t(pending_.size());
  batch.written = database_.insertQueued(std::exchange(pending_, {}));
  // The exchange gave the old buffer away, so the new vector needs its own.
  pending_.reserve(batchSize_);
  sent_.push_back(std::move(batch));
}

void ScanBatchWriter::settleOldest() {
  Sent batch = std::move(sent_.front());
  sent_.pop_front();
  // get() blocks until the answer is there; false counts the whole batch as refused.
  if (batch.written.get()) return;
  refused_ += batch.rows;
  Log::writef("TAMBRELIX: LibraryScanner - '%s': %d rows could not be written", folderName_.c_str(), int(batch.rows));
}
