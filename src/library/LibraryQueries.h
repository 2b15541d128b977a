#pragma once
// The page's queries on the library database: filters, search, order, counts, pages, ranks,
// neighbours, random rows and duplicates. Each call but `listing` and `folderTotals` waits for
// its work on the connection's queue; those two read on a connection of their own beside it.
// A rank starts from the front's row of the path.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "library/LibraryDatabase.h"
#include "library/LibrarySearchCache.h"
#include "library/LibrarySql.h"
#include "library/ListingOrder.h"
#include "platform/queues/SerialQueue.h"

class LibraryConnection;

class LibraryQueries {
 public:
  using Count = LibraryDatabase::Count;
  using Listing = LibraryDatabase::Listing;
  using Query = LibraryDatabase::Query;
  using Row = LibraryDatabase::Row;

  LibraryQueries(LibraryConnection& connection, LibraryDatabase& database);
  ~LibraryQueries();
  LibraryQueries(const LibraryQueries&) = delete;
  LibraryQueries& operator=(const LibraryQueries&) = delete;

  Count count(const Query& query, int64_t cap);
  std::vector<Row> page(const Query& query);
  void listing(const Query& query, int64_t cap, std::function<void(Listing)> completion);
  void emptyListing(std::function<void(Listing)> completion);
  void folderTotals(const std::vector<std::string>& excludingPrefixes,
                    std::function<void(std::optional<LibraryDatabase::FolderTotals>)> completion);
  std::optional<int64_t> rank(const std::string& path, const Query& query);
  std::optional<Row> neighbour(const std::string& path, int64_t delta, const Query& query);
  std::optional<Row> randomRow(const Query& query, const std::optional<std::string>& excluding);
  int64_t indexOfNamePrefix(const Query& query, const std::string& prefix);
  std::vector<std::string> duplicatePaths(const std::vector<std::string>& excludingPrefixes);
  int64_t dominantSampleRate();

 private:
  // The query's conditions; the words the full-text index cannot answer yet are tested row by row.
  LibrarySql::Filter filterOnQueue(const Query& query, bool separateMatch);
  // On `db` (the queue's connection or the reader in its snapshot): `failed` set, or none, when
  // a statement failed.
  Count countOnQueue(SqliteDb& db, const Query& query, int64_t cap);
  // `known`: the query's count, when it was just taken; it picks the cheaper way to the page.
  std::optional<std::vector<Row>> pageOnQueue(SqliteDb& db, const Query& query, const Count* known = nullptr);
  // The count and page of a list; `texts`, when given, hold the rows as `db` reads them. A failure
  // is logged unless `stopped` says the caller stopped it.
  Listing listIn(SqliteDb& db, const LibrarySearchText* texts, const Query& query, int64_t cap,
                 const bool* stopped = nullptr);
  // On the queue: the count and page of a search from the search text, or of short words alone
  // from one pass over the table; none when the query is not one (count untouched or taken again
  // by the caller) or a statement failed (count.failed).
  std::optional<std::vector<Row>> shortWordListing(SqliteDb& db, const LibrarySearchText* texts, const Query& query,
                                                   int64_t cap, Count& count);
  // On the queue, or on the search queue with its reader: the same from the search text, for
  // short words it answers, long words (their full-text expression `match`) in the name order,
  // and no other filter than folders left out. The page of the name order comes from it too;
  // short words in another order get the matches' ids in `ids` (and none; fewer ids than the
  // count when the order's index is walked for the page instead). None, with `ids` unset, when
  // the search text cannot answer (or a row it names is gone). `generation`, on the search
  // queue alone, is the snapshot's when the texts hold exactly that snapshot: long words are then
  // looked for among the last search's rows when those hold every row they may match.
  std::optional<std::vector<Row>> searchTextListing(SqliteDb& db, const LibrarySearchText& texts, const Query& query,
                                                    const std::vector<std::string>& words, const std::string& match,
                                                    int64_t cap, Count& count, std::optional<std::vector<int64_t>>& ids,
                                                    std::optional<int64_t> generation = std::nullopt);
  // Whether the last search's matches, made for these texts, snapshot and folders left out, hold
  // every row these words may match.
  bool narrowsLast(uint64_t texts, int64_t generation, const std::vector<std::string>& prefixes,
                   const std::vector<std::string>& words) const;
  // The page of an order other than the name's, from texts that hold the rows as `db` reads them:
  // the order's index is walked from its start and each row tested in the texts, which stops at
  // the page's end instead of reading and sorting every match. None when the texts cannot answer
  // the query (or lack a row) or when reading every match costs less: few of them, or a page
  // deep in the list. `count` is the query's.
  std::optional<std::vector<Row>> walkedPage(SqliteDb& db, const LibrarySearchText& texts, const Query& query,
                                             const Count& count);
  // The texts' bits of the rows under these folder prefixes (each a folder and "/"), from the
  // folders the texts keep, else read from the table; none when a statement failed or the texts
  // lack one of the rows. The last answer is kept for the same texts: the rows do not change
  // under them.
  std::shared_ptr<const LibrarySearchText::LeftOut> leftOutRows(SqliteDb& db, const LibrarySearchText& texts,
                                                                const std::vector<std::string>& prefixes);
  // A list's count of the left-out rows holding its key looks at each of them: once the list that
  // made them has its answer, every key's count is made in one pass, on a thread of its own.
  void countLeftOutAfterAnswer();
  static std::optional<LibrarySearchText::LeftOut> leftOutRead(SqliteDb& db, const LibrarySearchText& texts,
                                                               const std::vector<std::string>& prefixes);
  // The listing on the library's queue.
  void listOnQueue(const Query& query, int64_t cap, std::function<void(Listing)> completion);
  // On the search queue, later: work with the reader in one snapshot that holds every write
  // asked for before this call (see WriteOrder); with none, and no snapshot, when the reader
  // cannot open or read.
  void besideWrites(std::function<void(SqliteDb*)> work);
  // On the search queue: begins a read on `db` whose snapshot holds every write up to `ticket`;
  // `first`, when given, runs just before the snapshot is taken. False when it could not.
  bool beginRead(SqliteDb& db, uint64_t ticket, const std::function<void()>& first);
  // On the search queue: its read-only connection, opened on first use.
  SqliteDb* reader();
  std::optional<std::vector<Row>> rowsOnQueue(SqliteDb& db, const std::string& sql,
                                              const std::vector<std::string>& params, const Query& query);
  // Whether at least half of the rows match a full-text expression.
  bool matchesMost(SqliteDb& db, const std::string& match);

  LibraryConnection& connection_;
  LibraryDatabase& database_;
  std::shared_ptr<ListingOrder> order_ = std::make_shared<ListingOrder>();
  std::mutex leftOutMutex_;  // guards the four below
  uint64_t leftOutTexts_ = 0;
  std::vector<std::string> leftOutPrefixes_;
  std::shared_ptr<const LibrarySearchText::LeftOut> leftOut_;
  struct LeftOutToCount {
    std::shared_ptr<const LibrarySearchText> texts;
    std::shared_ptr<const LibrarySearchText::LeftOut> leftOut;
  };
  LeftOutToCount leftOutToCount_;  // made by the list being answered, not yet counted
  // Every row (its position in the texts) the last search with long words found, on the search
  // queue, for texts of the snapshot it was made in: a search whose words each hold one of its
  // words (a word typed on) matches only among them. Used by that queue alone.
  struct LastMatches {
    uint64_t texts = 0;
    int64_t generation = 0;
    std::vector<std::string> prefixes, words;
    std::vector<uint32_t> positions;
  };
  std::optional<LastMatches> lastMatches_;
  LibrarySearchCache searchCache_{connection_};
  std::unique_ptr<SqliteDb> reader_;                                 // the search queue's
  SerialQueue searchQueue_{"fi.quendral.tambrelix.library-search"};  // declared last: drained first
};
