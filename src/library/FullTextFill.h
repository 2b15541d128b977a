#pragma once
// The full-text index filled behind the rows. Writing a row's trigrams cost several times the row
// itself, so new rows go into the table alone and are listed at once; this fills the index in
// bounded steps on the library's queue after the writes, rows in rowid order. Rows above the
// mark `files_fts_upto` are not in the index yet: the triggers leave them alone, and a search
// tests them one by one as the index would (LibrarySql::matchedRowids). Runs on the queue.
#include <cstdint>

class LibraryConnection;

class FullTextFill {
 public:
  explicit FullTextFill(LibraryConnection& connection) : connection_(connection) {}
  FullTextFill(const FullTextFill&) = delete;
  FullTextFill& operator=(const FullTextFill&) = delete;

  // After a write that may have added rows: a step is queued unless one already is. Nothing
  // while a first fill runs; its end calls this again.
  void schedule();
  // Whether some rows are not in the index yet (also when the mark cannot be read).
  bool behind();
  // The connection is closing: queued steps do nothing.
  void stop() { stopped_ = true; }

 private:
  void step();

  LibraryConnection& connection_;
  bool queued_ = false;
  bool stopped_ = false;
};
