#pragma once
// The searched text of every library row (name and description, lower-cased as the search
// compares them) in one buffer in name order: short words are found with a plain substring scan
// instead of testing every row in SQLite. Read once in full (or searched where a kept copy lies
// mapped), then kept up to date row by row.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SqliteDb;

class LibrarySearchText : public std::enable_shared_from_this<LibrarySearchText> {
 public:
  // Words a scan may answer as LIKE '%word%' does: lower-case, valid UTF-8 without U+FFFD (SQLite
  // reads malformed text as it), without the wildcard "_" or a NUL.
  static bool answers(const std::vector<std::string>& words);

  // Every row's texts, read in one read transaction. False when a statement failed, `stop`
  // (asked now and then) said so, or the library is too big to keep (tooBig()).
  bool read(SqliteDb& db, const std::function<bool()>& stop);
  bool tooBig() const { return tooBig_; }
  // The texts with these rows brought up to what the table holds now (rows gone, new, renamed,
  // moved, or with another description) made in `next`, these left as they are: searches may
  // still read them. Needs the name order's index. Failed when the texts could not follow (a row
  // met that they never held, or they grew too big): read them again.
  enum class Change { none, made, failed };
  Change apply(SqliteDb& db, std::vector<int64_t> rowids, LibrarySearchText& next) const;
  // The texts of an empty table.
  void removeAll();

  // The library state a stored copy of the texts holds: the library's identity, the generation
  // every write of a searched text moves, and its last rowid.
  struct Stamp {
    std::string identity;
    int64_t generation = 0;
    int64_t lastRowid = 0;
    bool operator==(const Stamp&) const = default;
  };
  // The texts as kept in a file beside the library, for that state.
  std::string stored(const Stamp& stamp) const;
  // Texts from stored bytes; none unless they are whole, unaltered and of exactly this state.
  // With an owner (what keeps the bytes where they are, a mapping) they are searched in place
  // instead of copied.
  static std::unique_ptr<LibrarySearchText> fromStored(std::string_view bytes, const Stamp& expected,
                                                       std::shared_ptr<const void> owner = nullptr);
  // What a stored copy ends with (8 bytes, in the machine's order): a checksum of every byte
  // before it.
  static uint64_t storedChecksum(std::string_view bytes);
  // Places each rowid's row now, as the first search that needs them does otherwise.
  void placeRowsNow() const { positions(); }
  // Tells these texts from every other made in the process, for what is kept beside them.
  uint64_t serial() const { return serial_; }
  size_t rows() const { return rowids_.size(); }

  // Rows a search leaves out (those of folders that are offline): a bit per name-order position,
  // and how many of them hold each piece, so that a count leaves them out without a look at each.
  // A piece's count is made when a count first needs it (by whichever thread: each makes the
  // same), not for every piece as the rows are left out, which cost the first list after opening
  // a look at every left-out row's whole text.
  struct LeftOut {
    std::vector<uint64_t> rows;
    mutable std::vector<std::atomic<uint32_t>> holding;  // one more than the count; 0 until made
  };
  // Makes every piece's count of these left-out rows in one pass, on the calling thread: for a
  // thread of its own, so that later keys find theirs made.
  void countLeftOut(const LeftOut& skip) const;
  // Those of these rows; none when the texts lack one of them.
  std::optional<LeftOut> leftOut(const std::vector<int64_t>& rowids) const;
  // Those "NOT (path >= folder AND path < ...)" leaves out for each folder (a path ending with
  // "/"): rows whose path starts with one of them, and rows without a path. Found from the folder
  // each row lies in, without a read of the table; none when the texts keep no folders.
  std::optional<LeftOut> leftOutUnder(const std::vector<std::string>& folders) const;
  // How many of these rows are in `skip` (a rowid the texts lack is not). The rows are looked up
  // together, so that their reads from memory overlap.
  size_t leftOutAmong(const int64_t* rowids, size_t count, const LeftOut& skip) const;
  // Name-order positions (ascending) of the rows holding every word, the first `limit` of them,
  // those in `skip` left out. None for a word beyond ASCII when some text is not plain UTF-8:
  // LIKE compares characters as SQLite decodes them, and malformed bytes may decode to the word's.
  std::optional<std::vector<uint32_t>> matches(const std::vector<std::string>& words, size_t limit,
                                               const LeftOut* skip = nullptr) const;
  // The same, ascending, among the given rows (every one of them when no word is given). None
  // when a row is unknown or the words cannot be answered.
  std::optional<std::vector<uint32_t>> among(const std::vector<int64_t>& rowids, const std::vector<std::string>& words,
                                             const LeftOut* skip = nullptr) const;
  // Those of the given positions (ascending, of these texts) whose rows hold every word, in turn.
  // None when a position is past the rows or the words cannot be answered.
  std::optional<std::vector<uint32_t>> within(const std::vector<uint32_t>& positions,
                                              const std::vector<std::string>& words) const;
  // Whether the row of each rowid holds every word and is not in `skip`, as matches() finds it:
  // 1 or 0 in `held`, in turn. False when the texts lack one of the rows or cannot answer the
  // words. The rows are looked up together, so that their reads from memory overlap.
  bool rowsHold(const std::vector<int64_t>& rowids, const std::vector<std::string>& words, const LeftOut* skip,
                std::vector<uint8_t>& held) const;
  // Whether matches() finds these words in exactly the rows where the full-text index finds
  // them: plain ASCII words, in texts that both fold alike.
  bool findsAsIndexDoes(const std::vector<std::string>& words) const;
  int64_t rowid(uint32_t position) const { return rowids_[position]; }
  // Whether the texts hold the row at a position as a read of it now gives it (its name, path,
  // name_lower and lower(description)).
  bool holdsRow(uint32_t position, std::string_view name, std::string_view path, const std::string& nameLower,
                const std::string& lowerDescription) const;
  // At most how many rows hold every word: the fewest rows that hold one of the words' byte pairs
  // (or, for a word of one byte, the byte).
  size_t rowsHoldingAtMost(const std::vector<std::string>& words) const;
  // How many rows (those in `skip` left out) hold a word of one or two bytes; none for a longer word.
  std::optional<size_t> rowsHolding(const std::string& word, const LeftOut* skip = nullptr) const;

 private:
  // Values held in a container of their own, or seen where stored bytes lie (read-only there).
  template <class Container>
  class Column {
   public:
    using value_type = typename Container::value_type;
    const value_type* data() const { return viewed_ ? view_ : owned_.data(); }
    size_t size() const { return viewed_ ? size_ : owned_.size(); }
    bool empty() const { return size() == 0; }
    const value_type& operator[](size_t i) const { return data()[i]; }
    const value_type* begin() const { return data(); }
    const value_type* end() const { return data() + size(); }
    const value_type& front() const { return data()[0]; }
    const value_type& back() const { return data()[size() - 1]; }
    // The values made its own (a copy of those seen), to change.
    Container& own() {
      if (viewed_) owned_.assign(view_, view_ + size_);
      viewed_ = false;
      return owned_;
    }
    void see(const value_type* values, size_t count) {
      Container().swap(owned_);
      view_ = values;
      size_ = count;
      viewed_ = true;
    }

   private:
    Container owned_;
    const value_type* view_ = nullptr;
    size_t size_ = 0;
    bool viewed_ = false;
  };

  // The texts from stored bytes without their checksum; none unless every part is as kept.
  static std::unique_ptr<LibrarySearchText> readStored(std::string_view bytes, const Stamp& expected);
  void clear();
  std::string_view allText() const { return {text_.data(), text_.size()}; }
  // Counts into holding_ the rows (each text from its start to the next's) holding each piece.
  bool countPieces(const std::string& texts, const std::vector<uint32_t>& starts, const std::function<bool()>& stop);
  // Adds (+1) or takes away (-1) one row's text from the counts of rows holding each piece.
  void countRow(const char* text, size_t size, int sign);
  // Where the row of each rowid lies: placed when first asked for, by whichever thread asks (a big
  // library's opening from its kept texts does not wait for them).
  const std::vector<uint32_t>& positions() const;
  void placeRows() const;
  // The folders' paths and where each begins, or (not kept) none and no row's folder.
  void keepFolders(bool kept, std::string text, std::vector<uint32_t> starts);
  // Whether each row's folder is known: not so in texts never read, nor once the folders' paths
  // grew too big to keep.
  bool keepsFolders() const;
  bool plain(const std::vector<std::string>& words) const;
  bool holds(size_t row, const std::vector<std::string>& words) const;
  // The row of each rowid (UINT32_MAX for one the texts lack), their places asked from memory
  // together, so that their reads overlap.
  void rowsOf(const int64_t* rowids, size_t count, uint32_t* rows) const;
  // Asks memory for these rows' texts, so that reading them one after another overlaps.
  void prefetchTexts(const uint32_t* rows, size_t count) const;
  static bool isSkipped(const LeftOut* skip, size_t row);
  // How many of the left-out rows hold a piece.
  uint32_t leftOutHolding(const LeftOut& skip, size_t piece) const;
  // visit(row) for each left-out row in skip.rows[fromWord, toWord), ascending.
  template <class Visit>
  void forLeftOut(const LeftOut& skip, size_t fromWord, size_t toWord, Visit visit) const;

  static uint64_t nextSerial();

  // The folder of a row without a path, and of one whose path is not text (a blob sorts after
  // every text, so no folder's range holds it).
  static constexpr uint32_t noPath = UINT32_MAX;
  static constexpr uint32_t noFolder = UINT32_MAX - 1;

  uint64_t serial_ = nextSerial();
  bool tooBig_ = false;
  bool malformed_ = false;                // some text is not plain UTF-8
  bool unlikeIndex_ = false;              // some text folds otherwise in the full-text index
  std::shared_ptr<const void> owner_;     // keeps the stored bytes the columns see
  Column<std::string> text_;              // per row: name, NUL, description, NUL
  Column<std::vector<uint32_t>> starts_;  // where each row's text begins, and the end
  Column<std::vector<int64_t>> rowids_;
  Column<std::vector<uint64_t>> keys_;  // per row: a hash of what places it in the order (name, path)
  mutable std::mutex placing_;          // held while the rows are placed
  mutable std::atomic<bool> placed_{false};
  mutable std::vector<uint32_t> positions_;     // by rowid; none past a bound, UINT32_MAX where no row
  Column<std::vector<uint32_t>> holding_;       // rows holding each byte pair (b1 * 256 + b2), then each byte
  Column<std::string> folderText_;              // each folder a row lies in: its path up to the last "/"
  Column<std::vector<uint32_t>> folderStarts_;  // where each folder begins, and the end
  Column<std::vector<uint32_t>> folderOf_;      // per row: its folder, noPath or noFolder
  std::vector<uint32_t> marks_;                 // countRow's record of the pieces it met, by piece
  uint32_t mark_ = 0;
};
