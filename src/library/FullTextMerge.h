#pragma once
// The full-text index's segments merged in small steps on the library's queue between writes.
// FTS5's own merging runs inside the write that crosses its threshold and merges as much as that
// write added: a big library's insert batch then held the queue for several tenths of a second.
// Here it is off, and each step writes a bounded number of pages before the next one queues
// behind whatever work came meanwhile. Everything runs on the queue.
class LibraryConnection;

class FullTextMerge {
 public:
  explicit FullTextMerge(LibraryConnection& connection) : connection_(connection) {}
  FullTextMerge(const FullTextMerge&) = delete;
  FullTextMerge& operator=(const FullTextMerge&) = delete;

  // Turns FTS5's own merging off; the setting is kept in the index itself.
  bool takeOver();
  // After a write that may have added segments: a step is queued unless one already is.
  void schedule();
  // As the library opens, for what earlier writes left: the same, unless held (then at the release).
  void scheduleOpening();
  // The connection is closing: queued steps do nothing.
  void stop() { stopped_ = true; }
  // While held the opening's step waits: a library opening, whose first list waits for its
  // search texts, has the processors and the queue to itself. A write's step is never held: its
  // segments would pile up for as long as the texts take to read.
  void hold(bool held);

 private:
  void step();

  LibraryConnection& connection_;
  bool queued_ = false;
  bool stopped_ = false;
  bool held_ = false;
  bool wanted_ = false;  // the opening's step waits for the release
};
