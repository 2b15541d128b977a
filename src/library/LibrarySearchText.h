#pragma once
// The searched text of every library row (name and description, lower-cased as the search
// compares them) in one buffer in name order, kept on the library queue: short words are found
// with a plain substring scan instead of testing every row in SQLite.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

class SqliteDb;

class LibrarySearchText {
 public:
  // Words a scan may answer as LIKE '%word%' does: lower-case, valid UTF-8 without U+FFFD (SQLite
  // reads malformed text as it), without the wildcard "_" or a NUL.
  static bool answers(const std::vector<std::string>& words);

  // On the queue: texts read again unless built at this stamp. False when a statement failed or
  // was stopped, or the library is too big to keep (then the caller asks SQLite instead).
  // `stop` is asked now and then while the texts are put in order; true ends the refresh.
  // While the stamp keeps moving (a scan, the metadata fill) it answers false until the stamp has
  // stood still for settleSeconds, so that not every search reads all texts again.
  bool refresh(SqliteDb& db, const std::string& stamp, double now, const std::function<bool()>& stop);

  static constexpr double settleSeconds = 2.0;
  struct Settling {
    std::string seen;  // the last stamp met
    double since = -std::numeric_limits<double>::infinity();
  };
  // True when stamp has stood since settleSeconds before now. Before the texts were ever read the
  // first stamp met counts as old: the first search reads them at once.
  static bool settled(Settling& state, const std::string& stamp, bool everRead, double now);
  // Name-order positions (ascending) of the rows holding every word, the first `limit` of them.
  // None for a word beyond ASCII when some text is not plain UTF-8: LIKE compares characters as
  // SQLite decodes them, and malformed bytes may decode to the word's.
  std::optional<std::vector<uint32_t>> matches(const std::vector<std::string>& words, size_t limit) const;
  // The same, ascending, among the given rows (every one of them when no word is given). None
  // when a row is unknown or the words cannot be answered.
  std::optional<std::vector<uint32_t>> among(const std::vector<int64_t>& rowids,
                                             const std::vector<std::string>& words) const;
  int64_t rowid(uint32_t position) const { return rowids_[position]; }
  // How many rows hold a word of one or two bytes; none for a longer word.
  std::optional<size_t> rowsHolding(const std::string& word) const;

 private:
  void clear();
  bool read(SqliteDb& db, const std::function<bool()>& stop);
  bool countPieces(const std::function<bool()>& stop);
  bool plain(const std::vector<std::string>& words) const;
  bool holds(size_t row, const std::vector<std::string>& words) const;

  std::optional<std::string> stamp_;  // the stamp the texts were read at (or found too big at)
  Settling settling_;
  bool tooBig_ = false;
  bool malformed_ = false;        // some text is not plain UTF-8
  std::string text_;              // per row: name, NUL, description, NUL
  std::vector<uint32_t> starts_;  // where each row's text begins, and the end
  std::vector<int64_t> rowids_;
  std::vector<uint32_t> positions_;  // by rowid; none past a bound, UINT32_MAX where no row
  std::vector<uint32_t> holding_;    // rows holding each byte pair (b1 * 256 + b2), then each byte
};
