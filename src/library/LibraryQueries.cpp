#include "library/LibraryQueries.h"

#include <bit>
#include <climits>
#include <random>
#include <utility>

#include "library/LibraryConnection.h"
#include "library/LibraryDatabaseSupport.h"
#include "library/LibrarySearchText.h"
#include "library/LibrarySql.h"
#include "library/NameOrder.h"
#include "library/TrigramFold.h"
#include "platform/formats/SqliteDb.h"
#include "platform/queues/Clock.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"

using namespace LibraryDatabaseSupport;

namespace {

constexpr int64_t largestCap = 2147483646;
// Caps up to this keep the rows a short-word count finds.
constexpr int64_t largestScan = 100000;
// How often (in SQLite's steps) a list made in SQL as the library opens looks whether the texts
// kept beside it are ready.
constexpr int openingProgressSteps = 1000;
// The longest a list waits for the texts to take a write the queue committed: a transaction's
// rows are applied before its COMMIT, others right after it in the same step. Past this the
// texts it has answer, their rows checked, as before.
constexpr double textsCatchUpSeconds = 0.02;

// Reading one matched row (and sorting it) costs about as much as this many steps of a walk along
// an order's index, each row tested in the search texts.
constexpr double stepsPerRowRead = 3;
// Rows of the walk tested at once.
constexpr size_t walkBatch = 256;

// Whether a page of another order than the name's costs less walked along the order's index
// (about rows × page's end / matches entries met before the page is full) than read from every
// match. The texts' page then needs no list of the matches.
bool walkPays(size_t rows, const LibraryDatabase::Count& count, const LibraryDatabase::Query& query) {
  const double matches = std::max(1.0, double(count.value) + (count.capped ? 1 : 0));
  return double(rows) * double(query.offset + query.limit) / matches <= matches * stepsPerRowRead;
}

// Whether the texts' scan finds the rows of words (held by at most `rowsAtMost` of `rows`) sooner
// than the full-text index: its cost grows with the rows, the index's with the rows it matches.
bool scanPays(size_t rowsAtMost, size_t rows) { return rowsAtMost == 0 || rowsAtMost >= rows / 64; }

// Whether the search texts may answer the list: no filter but the search and folders left out,
// and a page within 32 bits.
bool textsMayList(const LibraryDatabase::Query& query) {
  LibraryDatabase::Query unsearched = query;
  unsearched.search.clear();
  unsearched.excludedPathPrefixes.clear();
  return LibrarySql::whereClause(unsearched).sql.empty() && query.offset >= 0 && query.limit > 0 &&
         query.offset <= INT32_MAX && query.limit <= INT32_MAX;
}

// The write generation of the snapshot `db` reads in.
std::optional<int64_t> snapshotGeneration(SqliteDb& db) {
  auto statement = db.prepare("SELECT generation FROM files_state;");
  return statement ? singleInteger(*statement) : std::nullopt;
}

bool isNumericColumn(const std::string& column) {
  return column == "duration" || column == "size_bytes" || column == "sample_rate" || column == "modified_at";
}

}  // namespace

// A search starts from the full-text index and reads only the rows it matched; the list of every
// match is never built first.
const std::string matchedRows =
    " FROM (" + LibrarySql::matchedRowids() + ") AS m CROSS JOIN files ON files.rowid = m.r";

LibraryQueries::~LibraryQueries() {
  // Searches beside the queue may hand their work to it.
  searchQueue_.sync([] {});
  connection_.queue().sync([] {});
}

LibraryDatabase::Count LibraryQueries::count(const Query& query, int64_t cap) {
  return connection_.onQueue([&] {
    const Count failed{0, false, true};
    return connection_.db() ? countOnQueue(*connection_.db(), query, cap) : failed;
  });
}

std::vector<LibraryDatabase::Row> LibraryQueries::page(const Query& query) {
  return connection_.onQueue([&] {
    if (!connection_.db()) return std::vector<Row>{};
    return pageOnQueue(*connection_.db(), query).value_or(std::vector<Row>{});
  });
}

LibrarySql::Filter LibraryQueries::filterOnQueue(const Query& query, bool separateMatch) {
  return LibrarySql::whereClause(query, separateMatch);
}

LibraryDatabase::Count LibraryQueries::countOnQueue(SqliteDb& db, const Query& query, int64_t cap) {
  if (LibrarySql::trimHorizontal(query.search).empty()) cap = INT64_MAX;
  int64_t limit = std::min(cap, largestCap);
  auto filter = filterOnQueue(query, true);
  std::vector<std::string> params = filter.params;
  std::string source = " FROM files";
  if (!filter.match.empty()) {
    // The matched rowids alone are counted, without reading the rows, when nothing else is asked.
    source = filter.sql.empty() ? " FROM (" + LibrarySql::matchedRowids() + ")" : matchedRows;
    auto matched = LibrarySql::matchedParams(filter.match);
    params.insert(params.begin(), matched.begin(), matched.end());
  }
  const Count failed{0, false, true};
  auto statement = db.prepare("SELECT COUNT(*) FROM (SELECT 1" + source + filter.sql + " LIMIT ?);");
  if (!statement || !bindTexts(*statement, params) || !statement->bindInt64(int(params.size()) + 1, limit + 1)) {
    return failed;
  }
  auto n = singleInteger(*statement);
  if (!n) return failed;
  return {std::min(limit, *n), *n > limit};
}

std::optional<std::vector<LibraryDatabase::Row>> LibraryQueries::pageOnQueue(SqliteDb& db, const Query& query,
                                                                             const Count* known) {
  if (known && !known->capped && known->value <= query.offset) return std::vector<Row>{};
  auto filter = filterOnQueue(query, true);
  const std::string order = LibrarySql::orderClause(query);
  const std::string columns = std::string("SELECT ") + rowColumns;
  std::vector<std::string> params = filter.params;
  std::string sql = columns + " FROM files" + filter.sql + order + " LIMIT ? OFFSET ?;";
  if (!filter.match.empty()) {
    auto matched = LibrarySql::matchedParams(filter.match);
    params.insert(params.begin(), matched.begin(), matched.end());
    sql = columns + matchedRows + filter.sql + order + " LIMIT ? OFFSET ?;";
    if (filter.sql.empty() && LibrarySql::sortColumn(query.sortKey) == "name" && matchesMost(db, filter.match)) {
      // When most rows match, the first page lies near the start of the name order: walk it
      // and test each row instead of sorting every match.
      sql = columns + " FROM files INDEXED BY " + NameOrder::index + " WHERE " + LibrarySql::rowMatches() + order +
            " LIMIT ? OFFSET ?;";
    }
  }
  return rowsOnQueue(db, sql, params, query);
}

std::optional<std::vector<LibraryDatabase::Row>> LibraryQueries::rowsOnQueue(SqliteDb& db, const std::string& sql,
                                                                             const std::vector<std::string>& params,
                                                                             const Query& query) {
  auto statement = db.prepare(sql);
  int n = int(params.size());
  if (!statement || !bindTexts(*statement, params) || !statement->bindInt64(n + 1, int32_t(query.limit)) ||
      !statement->bindInt64(n + 2, int32_t(query.offset))) {
    return std::nullopt;
  }
  std::vector<Row> rows;
  rows.reserve(size_t(std::max<int64_t>(0, std::min<int64_t>(query.limit, 100000))));
  auto step = statement->step();
  for (; step == SqliteStatement::Step::row; step = statement->step()) rows.push_back(readRow(*statement));
  if (step != SqliteStatement::Step::done) return std::nullopt;
  return rows;
}

void LibraryQueries::emptyListing(std::function<void(Listing)> completion) {
  MainQueue::async([completion = order_->enter(std::move(completion))] { completion(Listing{}); });
}

void LibraryQueries::listing(const Query& query, int64_t cap, std::function<void(Listing)> completion) {
  if (LibrarySql::indexFails(LibrarySql::searchWords(query.search))) {
    // Its statements fail: nothing, as count() and page() answer.
    emptyListing(std::move(completion));
    return;
  }
  completion = order_->enter(std::move(completion));
  // Every list runs beside the library's writes, on a connection of its own: a search the texts
  // answer from them, the rest (and a search the texts cannot answer now) in SQL.
  const uint64_t ticket = connection_.writeOrder().asked();
  searchQueue_.async([this, ticket, query, cap, completion = std::move(completion)]() mutable {
    SqliteDb* db = reader();
    std::optional<Listing> result;
    bool reading = false;
    std::shared_ptr<const LibrarySearchText> tried;
    const bool byName = LibrarySql::sortColumn(query.sortKey) == "name";
    const bool anySearch = !LibrarySql::trimHorizontal(query.search).empty();
    const bool searched = byName && anySearch;
    if (db && searched && searchCache_.opening()) {
      // As the library opens SQL answers, unless the texts kept beside it are ready first: a key
      // SQL answers at once does not wait for them, and one that reads the whole table stops.
      bool overtaken = false;
      db->setProgressHandler(openingProgressSteps, [&] { return overtaken = !searchCache_.opening(); });
      if (beginRead(*db, ticket, nullptr)) {
        Listing answer = listIn(*db, nullptr, query, cap, &overtaken);
        if (!overtaken) {
          result = std::move(answer);
          reading = true;
        } else if (db->inTransaction()) {
          db->exec("ROLLBACK;");
        }
      }
      db->setProgressHandler(0, nullptr);
    }
    if (db && anySearch && !result) {
      // The texts are taken before the snapshot. Texts that lag it (a write of the queue's is
      // being applied to them) are waited for a moment: the queue applies a write in the step
      // that commits it. Past that, rows whose text moved on send the search to SQL, unless newer
      // texts came meanwhile: then they answer in a newer snapshot.
      LibrarySearchCache::Published taken;
      double catchUp = textsCatchUpSeconds;
      while (!result) {
        reading = beginRead(*db, ticket, [&] { taken = searchCache_.published(); });
        if (!reading || !taken.texts) break;
        const bool sameSnapshot = taken.generation && snapshotGeneration(*db) == taken.generation;
        if (catchUp > 0 && taken.generation && !sameSnapshot) {
          db->exec("COMMIT;");
          reading = false;
          const double began = Clock::monotonicSeconds();
          if (!searchCache_.awaitNewer(taken.publication, catchUp)) catchUp = 0;
          catchUp -= Clock::monotonicSeconds() - began;
          continue;
        }
        if (taken.texts == tried) break;
        tried = taken.texts;
        if (!byName) {
          // Another order walks its index testing rows in the texts, or reads the rows they find
          // and sorts them in SQL: no row of theirs is checked, so only texts of this very
          // snapshot answer.
          if (sameSnapshot) result = listIn(*db, taken.texts.get(), query, cap);
          break;
        }
        auto filter = LibrarySql::whereClause(query, true);
        const auto words = LibrarySql::searchWords(query.search).shortWords;
        Listing found;
        std::optional<std::vector<int64_t>> ids;
        if (auto rows = searchTextListing(*db, *taken.texts, query, words, filter.match, cap, found.count, ids,
                                          sameSnapshot ? taken.generation : std::nullopt)) {
          found.rows = std::move(*rows);
          result = std::move(found);
        } else {
          db->exec("COMMIT;");
          reading = false;
        }
      }
    } else if (db && !result) {
      reading = beginRead(*db, ticket, nullptr);
    }
    if (reading && searched && !result && !tried && connection_.queue().idle()) {
      // No texts are offered while the queue looks into another connection's commit or follows
      // a write; the queue's own texts answer at once when nothing waits there.
      db->exec("COMMIT;");
      reading = false;
    }
    if (!reading) {
      listOnQueue(query, cap, std::move(completion));
      return;
    }
    // The texts published need not be those of the snapshot: SQL alone answers the rest.
    if (!result) result = listIn(*db, nullptr, query, cap);
    db->exec("COMMIT;");
    MainQueue::async([completion, result = std::move(*result)]() mutable { completion(std::move(result)); });
    countLeftOutAfterAnswer();
  });
}

void LibraryQueries::folderTotals(const std::vector<std::string>& excludingPrefixes,
                                  std::function<void(std::optional<LibraryDatabase::FolderTotals>)> completion) {
  auto read = [excludingPrefixes](SqliteDb& db) -> std::optional<LibraryDatabase::FolderTotals> {
    LibraryDatabase::FolderTotals totals;
    auto counts = LibraryDatabaseSupport::folderCounts(db);
    auto favorites = LibraryDatabaseSupport::favoritesCount(db, excludingPrefixes);
    auto under = LibraryDatabaseSupport::countUnder(db, LibraryDatabase::disjointPrefixes(excludingPrefixes));
    if (!counts || !favorites || !under) return std::nullopt;
    totals.byFolder = std::move(*counts);
    for (const auto& [name, n] : totals.byFolder) totals.total += n;
    totals.total = std::max<int64_t>(0, totals.total - *under);
    totals.favorites = *favorites;
    return totals;
  };
  besideWrites([this, read, completion = std::move(completion)](SqliteDb* db) {
    if (db) {
      auto totals = read(*db);
      MainQueue::async([completion, totals] { completion(totals); });
      return;
    }
    connection_.queue().async([this, read, completion] {
      std::optional<LibraryDatabase::FolderTotals> totals;
      if (connection_.db()) totals = read(*connection_.db());
      MainQueue::async([completion, totals] { completion(totals); });
    });
  });
}

void LibraryQueries::besideWrites(std::function<void(SqliteDb*)> work) {
  const uint64_t ticket = connection_.writeOrder().asked();
  searchQueue_.async([this, ticket, work = std::move(work)] {
    SqliteDb* db = reader();
    const bool reading = db && beginRead(*db, ticket, nullptr);
    work(reading ? db : nullptr);
    if (reading) db->exec("COMMIT;");
  });
}

bool LibraryQueries::beginRead(SqliteDb& db, uint64_t ticket, const std::function<void()>& first) {
  bool reading = false;
  // A read transaction takes its snapshot at its first read: both happen while no write asked
  // for may start.
  connection_.writeOrder().whenWritten(ticket, [&] {
    if (first) first();
    if (!db.exec("BEGIN;")) return;
    auto statement = db.prepare("SELECT COUNT(*) FROM sqlite_master;");
    reading = statement && singleInteger(*statement).has_value();
    if (!reading) db.exec("ROLLBACK;");
  });
  return reading;
}

LibraryQueries::LibraryQueries(LibraryConnection& connection, LibraryDatabase& database)
    : connection_(connection), database_(database) {}

SqliteDb* LibraryQueries::reader() {
  if (!reader_) {
    SqliteDb::Options options;
    options.readOnly = true;
    options.ownerSerialises = true;  // the search queue's alone
    reader_ = SqliteDb::open(connection_.fileURL(), options);
    if (reader_) reader_->setBusyTimeout(5000);
    if (reader_ && !TrigramFold::addTo(*reader_)) reader_.reset();
  }
  return reader_.get();
}

void LibraryQueries::listOnQueue(const Query& query, int64_t cap, std::function<void(Listing)> completion) {
  connection_.queue().async([this, query, cap, completion = std::move(completion)] {
    Listing result;
    if (!connection_.db()) {
      result.outcome = Listing::Outcome::failed;
    } else {
      result = listIn(*connection_.db(), searchCache_.current(), query, cap);
    }
    MainQueue::async([completion, result = std::move(result)]() mutable { completion(std::move(result)); });
    countLeftOutAfterAnswer();
  });
}

LibraryDatabase::Listing LibraryQueries::listIn(SqliteDb& db, const LibrarySearchText* texts, const Query& query,
                                                int64_t cap, const bool* stopped) {
  Listing result;
  std::optional<std::vector<Row>> rows = shortWordListing(db, texts, query, cap, result.count);
  if (!rows && !result.count.failed) {
    result.count = countOnQueue(db, query, cap);
    if (!result.count.failed && texts) rows = walkedPage(db, *texts, query, result.count);
    if (!result.count.failed && !rows) rows = pageOnQueue(db, query, &result.count);
  }
  std::string error = db.lastError();
  if (rows) {
    result.rows = std::move(*rows);
  } else {
    if (!stopped || !*stopped) connection_.logError("library query failed: " + error);
    result = Listing{Listing::Outcome::failed, {}, {}};
  }
  return result;
}

std::optional<std::vector<LibraryDatabase::Row>> LibraryQueries::shortWordListing(SqliteDb& db,
                                                                                  const LibrarySearchText* texts,
                                                                                  const Query& query, int64_t cap,
                                                                                  Count& count) {
  auto filter = filterOnQueue(query, true);
  const auto words = LibrarySql::searchWords(query.search).shortWords;
  if ((filter.match.empty() && words.empty()) || cap > largestScan) return std::nullopt;
  std::optional<std::vector<int64_t>> ids;
  if (texts) {
    if (auto rows = searchTextListing(db, *texts, query, words, filter.match, cap, count, ids)) {
      return rows;
    }
  }
  if (!filter.match.empty()) return std::nullopt;
  if (!ids) {
    ids.emplace();
    // Short words are tested row by row, so their count reads the whole table whenever fewer
    // rows than the cap match. The same pass keeps the rows it found: the page then reads those
    // rows alone instead of walking an order's index and seeking every row of the table.
    auto statement = db.prepare("SELECT rowid FROM files" + filter.sql + " LIMIT ?;");
    if (!statement || !bindTexts(*statement, filter.params) ||
        !statement->bindInt64(int(filter.params.size()) + 1, cap + 1)) {
      count.failed = true;
      return std::nullopt;
    }
    auto step = statement->step();
    for (; step == SqliteStatement::Step::row; step = statement->step()) ids->push_back(statement->int64(0));
    if (step != SqliteStatement::Step::done) {
      count.failed = true;
      return std::nullopt;
    }
    const int64_t found = int64_t(ids->size());
    count = {std::min(found, cap), found > cap};
  }
  if (!count.capped && count.value <= query.offset) return std::vector<Row>{};
  if (texts) {
    if (auto rows = walkedPage(db, *texts, query, count)) return rows;
  }
  // Past the cap, or when the texts left the matches unlisted for the walk, SQL reads the page.
  if (count.capped || int64_t(ids->size()) < count.value) return pageOnQueue(db, query, &count);
  std::string list = "[";
  for (int64_t id : *ids) list += (list.size() > 1 ? "," : "") + std::to_string(id);
  return rowsOnQueue(db,
                     std::string("SELECT ") + rowColumns +
                         " FROM (SELECT value AS r FROM json_each(?)) AS m CROSS JOIN files ON files.rowid = m.r" +
                         LibrarySql::orderClause(query) + " LIMIT ? OFFSET ?;",
                     {list + "]"}, query);
}

std::optional<std::vector<LibraryDatabase::Row>> LibraryQueries::searchTextListing(
    SqliteDb& db, const LibrarySearchText& searchText, const Query& query, const std::vector<std::string>& words,
    const std::string& match, int64_t cap, Count& count, std::optional<std::vector<int64_t>>& ids,
    std::optional<int64_t> generation) {
  const LibrarySearchText* texts = &searchText;
  if (!LibrarySearchText::answers(words) || !textsMayList(query)) return std::nullopt;
  // The rows of offline folders are left out as the texts are searched.
  std::shared_ptr<const LibrarySearchText::LeftOut> leftOut;
  if (!query.excludedPathPrefixes.empty()) {
    leftOut = leftOutRows(db, *texts, query.excludedPathPrefixes);
    if (!leftOut) return std::nullopt;
  }
  const LibrarySearchText::LeftOut* skip = leftOut.get();
  const size_t end = size_t(query.offset + query.limit);
  const bool byName = LibrarySql::sortColumn(query.sortKey) == "name";
  // The texts lie in name order: its first page needs the matches up to the page's end, its
  // last page every match; another order sorts the ids of at most cap + 1 matches.
  size_t wanted = size_t(cap) + 1;
  if (byName) wanted = query.ascending ? std::max(wanted, end) : SIZE_MAX;
  std::optional<std::vector<uint32_t>> matches;
  std::optional<size_t> known;  // every match's count, when the texts keep it
  if (match.empty()) {
    // Less the rows left out that hold it.
    known = words.size() == 1 ? texts->rowsHolding(words.front(), skip) : std::nullopt;
    if (known && !byName) {
      // Another order lists the matches to sort them, unless its index is walked instead.
      const Count counted{int64_t(std::min(*known, size_t(cap))), *known > size_t(cap)};
      wanted = counted.capped || walkPays(texts->rows(), counted, query) ? 0 : *known;
    } else if (known) {
      wanted = query.ascending ? std::min(*known, end) : *known;
    }
    matches = texts->matches(words, wanted, skip);
  } else if (byName) {
    // The full-text index finds the rows of the long words; the texts put them in name order
    // instead of sorting every matching row in SQLite. Past the cap, when the texts find the
    // words as the index does, the first page comes from them and the index stops counting.
    auto longWords = LibrarySql::searchWords(query.search).longWords;
    const bool findsAsIndex = LibrarySearchText::answers(longWords) && texts->findsAsIndexDoes(longWords);
    const bool scannable = query.ascending && words.empty() && findsAsIndex;
    // The texts then find every word as the index does, in the snapshot's own rows.
    const bool narrowable = generation && findsAsIndex;
    std::vector<std::string> allWords = words;
    allWords.insert(allWords.end(), longWords.begin(), longWords.end());
    if (narrowable && narrowsLast(texts->serial(), *generation, query.excludedPathPrefixes, allWords)) {
      matches = texts->within(lastMatches_->positions, allWords);
    }
    if (!matches && narrowable && scanPays(texts->rowsHoldingAtMost(allWords), texts->rows())) {
      // A word held by many rows is found sooner by a scan of the texts (in parts, on several
      // threads) than by the index; one no row can hold, at once.
      const size_t limit = query.ascending ? std::max(size_t(cap) + 1, end) : SIZE_MAX;
      matches = texts->matches(allWords, limit, skip);
      if (matches && matches->size() > size_t(cap)) known = size_t(cap) + 1;
    }
    if (!matches) {
      auto statement = db.prepare(LibrarySql::matchedRowids() + ";");
      if (!statement || !bindTexts(*statement, LibrarySql::matchedParams(match))) return std::nullopt;
      std::vector<int64_t> matched;
      // Rows left out are looked up a batch at a time, so that their reads from memory overlap:
      // one by one they cost a folder offline 1-3 ms a key at 2,000,000 rows.
      constexpr size_t batch = 256;
      size_t kept = 0, weighed = 0;
      auto step = statement->step();
      for (; step == SqliteStatement::Step::row; step = statement->step()) {
        matched.push_back(statement->int64(0));
        if (!scannable || (skip && matched.size() - weighed < batch)) continue;
        const size_t unweighed = matched.size() - weighed;
        kept += unweighed - (skip ? texts->leftOutAmong(matched.data() + weighed, unweighed, *skip) : 0);
        weighed = matched.size();
        if (kept > size_t(cap)) break;
      }
      if (step != SqliteStatement::Step::done && step != SqliteStatement::Step::row) return std::nullopt;
      if (step == SqliteStatement::Step::row) {
        known = size_t(cap) + 1;
        matches = texts->matches(longWords, end, skip);
      } else {
        matches = texts->among(matched, words, skip);
      }
    }
    // Every match is listed (none were left unread past the cap): the next key may narrow them.
    if (narrowable && matches && !known && matches->size() <= size_t(cap) + 1) {
      lastMatches_ = LastMatches{texts->serial(), *generation, query.excludedPathPrefixes, allWords, *matches};
    }
  }
  if (!matches) return std::nullopt;
  const auto& found = *matches;
  const int64_t total = int64_t(known.value_or(found.size()));
  count = {std::min(total, cap), total > cap};
  if (!byName) {
    ids.emplace();
    ids->reserve(found.size());
    for (uint32_t position : found) ids->push_back(texts->rowid(position));
    return std::nullopt;
  }
  std::optional<SqliteStatement> statement;
  statement =
      db.prepare(std::string("SELECT ") + rowColumns + ", name_lower, lower(description) FROM files WHERE rowid = ?;");
  if (!statement) return std::nullopt;
  std::vector<Row> rows;
  for (size_t i = size_t(query.offset); i < end && i < found.size(); ++i) {
    statement->reset();
    const uint32_t position = found[query.ascending ? i : found.size() - 1 - i];
    if (!statement->bindInt64(1, texts->rowid(position)) || statement->step() != SqliteStatement::Step::row) {
      return std::nullopt;
    }
    rows.push_back(readRow(*statement));
    // Texts taken before a write that is still being followed may hold a row as it was.
    if (!texts->holdsRow(position, rows.back().name, rows.back().path, statement->text(13), statement->text(14))) {
      return std::nullopt;
    }
  }
  return rows;
}

bool LibraryQueries::narrowsLast(uint64_t texts, int64_t generation, const std::vector<std::string>& prefixes,
                                 const std::vector<std::string>& words) const {
  if (!lastMatches_ || lastMatches_->texts != texts || lastMatches_->generation != generation ||
      lastMatches_->prefixes != prefixes) {
    return false;
  }
  // A row holding every word holds every word found within one of them.
  return std::all_of(lastMatches_->words.begin(), lastMatches_->words.end(), [&](const std::string& last) {
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& word) { return word.find(last) != std::string::npos; });
  });
}

std::optional<std::vector<LibraryDatabase::Row>> LibraryQueries::walkedPage(SqliteDb& db,
                                                                            const LibrarySearchText& texts,
                                                                            const Query& query, const Count& count) {
  const auto index = LibraryConnection::orderIndex(LibrarySql::sortColumn(query.sortKey));
  if (!index || *index == NameOrder::index || count.failed || !textsMayList(query)) return std::nullopt;
  auto searched = LibrarySql::searchWords(query.search);
  if (!searched.longWords.empty() && !texts.findsAsIndexDoes(searched.longWords)) return std::nullopt;
  std::vector<std::string> words = std::move(searched.shortWords);
  words.insert(words.end(), searched.longWords.begin(), searched.longWords.end());
  if (words.empty() || !LibrarySearchText::answers(words)) return std::nullopt;
  if (!walkPays(texts.rows(), count, query)) return std::nullopt;
  std::shared_ptr<const LibrarySearchText::LeftOut> leftOut;
  if (!query.excludedPathPrefixes.empty()) {
    leftOut = leftOutRows(db, texts, query.excludedPathPrefixes);
    if (!leftOut) return std::nullopt;
  }
  // Named, so that a library whose order index is not built yet (a first fill) does not sort
  // every row instead: the statement fails and the matches are read.
  auto walk = db.prepare("SELECT rowid FROM files INDEXED BY " + *index + LibrarySql::orderClause(query) + ";");
  if (!walk) return std::nullopt;
  std::vector<int64_t> page, batch;
  std::vector<uint8_t> held;
  int64_t passed = 0;
  auto step = SqliteStatement::Step::row;
  while (step == SqliteStatement::Step::row && page.size() < size_t(query.limit)) {
    // Tested a batch at a time: the texts' reads of many rows overlap.
    batch.clear();
    while (batch.size() < walkBatch && (step = walk->step()) == SqliteStatement::Step::row)
      batch.push_back(walk->int64(0));
    if (step == SqliteStatement::Step::error || !texts.rowsHold(batch, words, leftOut.get(), held)) return std::nullopt;
    for (size_t i = 0; i < batch.size() && page.size() < size_t(query.limit); ++i) {
      if (held[i] && passed++ >= query.offset) page.push_back(batch[i]);
    }
  }
  auto read = db.prepare(std::string("SELECT ") + rowColumns + " FROM files WHERE rowid = ?;");
  if (!read) return std::nullopt;
  std::vector<Row> rows;
  rows.reserve(page.size());
  for (int64_t rowid : page) {
    read->reset();
    if (!read->bindInt64(1, rowid) || read->step() != SqliteStatement::Step::row) return std::nullopt;
    rows.push_back(readRow(*read));
  }
  return rows;
}

std::shared_ptr<const LibrarySearchText::LeftOut> LibraryQueries::leftOutRows(
    SqliteDb& db, const LibrarySearchText& texts, const std::vector<std::string>& prefixes) {
  {
    std::lock_guard lock(leftOutMutex_);
    if (leftOut_ && leftOutTexts_ == texts.serial() && leftOutPrefixes_ == prefixes) return leftOut_;
  }
  std::vector<std::string> folders;
  for (const auto& prefix : prefixes) folders.push_back(LibrarySql::folderRange(prefix).first);
  auto bits = texts.leftOutUnder(folders);
  if (!bits) bits = leftOutRead(db, texts, prefixes);
  if (!bits) return nullptr;
  auto found = std::make_shared<const LibrarySearchText::LeftOut>(std::move(*bits));
  std::lock_guard lock(leftOutMutex_);
  leftOutTexts_ = texts.serial();
  leftOutPrefixes_ = prefixes;
  leftOut_ = found;
  leftOutToCount_ = {texts.weak_from_this().lock(), found};
  return found;
}

void LibraryQueries::countLeftOutAfterAnswer() {
  LeftOutToCount job;
  {
    std::lock_guard lock(leftOutMutex_);
    job = std::exchange(leftOutToCount_, {});
  }
  // Texts only a test holds are left to count piece by piece.
  if (!job.texts || !job.leftOut) return;
  GlobalQueue::async(GlobalQueue::Priority::utility, [job] { job.texts->countLeftOut(*job.leftOut); });
}

std::optional<LibrarySearchText::LeftOut> LibraryQueries::leftOutRead(SqliteDb& db, const LibrarySearchText& texts,
                                                                      const std::vector<std::string>& prefixes) {
  // The rows "NOT (path >= ? AND path < ?)" leaves out: those in a range, and a row without a path.
  std::vector<int64_t> rowids;
  auto read = [&](const std::string& sql, const std::vector<std::string>& params) {
    auto statement = db.prepare(sql);
    if (!statement || !bindTexts(*statement, params)) return false;
    auto step = statement->step();
    for (; step == SqliteStatement::Step::row; step = statement->step()) rowids.push_back(statement->int64(0));
    return step == SqliteStatement::Step::done;
  };
  if (!read("SELECT rowid FROM files WHERE path IS NULL;", {})) return std::nullopt;
  for (const auto& prefix : prefixes) {
    auto [low, high] = LibrarySql::folderRange(prefix);
    if (!read("SELECT rowid FROM files WHERE path >= ? AND path < ?;", {low, high})) return std::nullopt;
  }
  return texts.leftOut(rowids);
}

bool LibraryQueries::matchesMost(SqliteDb& db, const std::string& match) {
  // Small libraries sort their matches in no time. The name order's index is gone while an
  // empty library takes its first fill.
  constexpr int64_t smallest = 20000;
  auto index = db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?;");
  if (!index || !index->bindText(1, NameOrder::index) || singleInteger(*index).value_or(0) == 0) return false;
  auto last = db.prepare("SELECT max(rowid) FROM files;");
  const int64_t rows = last ? singleInteger(*last).value_or(0) : 0;
  if (rows < smallest) return false;
  auto statement = db.prepare("SELECT COUNT(*) FROM (SELECT 1 FROM files_fts WHERE files_fts MATCH ? LIMIT ?);");
  if (!statement || !statement->bindText(1, match) || !statement->bindInt64(2, rows / 2)) return false;
  return singleInteger(*statement).value_or(0) >= rows / 2;
}

std::optional<int64_t> LibraryQueries::rank(const std::string& path, const Query& query) {
  auto found = database_.row(path);
  if (!found) return std::nullopt;
  for (const auto& prefix : query.excludedPathPrefixes) {
    if (found->path.rfind(prefix, 0) == 0) return std::nullopt;
  }
  return connection_.onQueue([&]() -> std::optional<int64_t> {
    if (!connection_.db()) return std::nullopt;
    auto filter = filterOnQueue(query, false);
    std::string where = filter.sql.empty() ? " WHERE 1" : filter.sql;
    std::string op = query.ascending ? "<" : ">";
    std::string column = LibrarySql::sortColumn(query.sortKey);
    std::string sql;
    // The rows before the file in the list: its ties in another column by the ascending name order.
    const std::string beforeByName = NameOrder::beyond(NameOrder::Side::before);
    if (column == "name") {
      sql = "SELECT COUNT(*) FROM files" + where + " AND " +
            NameOrder::beyond(query.ascending ? NameOrder::Side::before : NameOrder::Side::after) + ";";
    } else {
      sql = "SELECT COUNT(*) FROM files" + where + " AND (" + column + " " + op + " ? OR (" + column + " = ? AND " +
            beforeByName + "));";
    }
    auto statement = connection_.db()->prepare(sql);
    if (!statement || !bindTexts(*statement, filter.params)) return std::nullopt;
    int next = int(filter.params.size()) + 1;
    if (column == "name") {
      if (!bindTexts(*statement, {found->name, found->name, found->path}, next)) return std::nullopt;
    } else {
      for (int i = 0; i < 2; ++i) {
        bool bound = true;
        if (!isNumericColumn(column)) {
          bound = statement->bindText(next, found->format);
        } else {
          double value = column == "duration"      ? found->duration
                         : column == "size_bytes"  ? double(found->sizeBytes)
                         : column == "sample_rate" ? found->sampleRate
                                                   : found->modifiedAt;
          bound = statement->bindDouble(next, value);
        }
        if (!bound) return std::nullopt;
        ++next;
      }
      if (!bindTexts(*statement, {found->name, found->name, found->path}, next)) return std::nullopt;
    }
    return singleInteger(*statement);
  });
}

std::optional<LibraryDatabase::Row> LibraryQueries::neighbour(const std::string& path, int64_t delta,
                                                              const Query& query) {
  int64_t offset = 0;
  if (auto position = rank(path, query)) {
    offset = *position + delta;
    if (offset < 0) return std::nullopt;
  }
  Query one = query;
  one.offset = offset;
  one.limit = 1;
  auto rows = page(one);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

std::optional<LibraryDatabase::Row> LibraryQueries::randomRow(const Query& query,
                                                              const std::optional<std::string>& excluding) {
  int64_t n = count(query, INT64_MAX).value;
  if (n < 1) return std::nullopt;
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  int64_t r = std::uniform_int_distribution<int64_t>(0, n - 1)(generator);
  Query one = query;
  one.limit = 1;
  one.offset = r;
  auto rows = page(one);
  if (rows.empty()) return std::nullopt;
  if (n != 1 && excluding && rows.front().path == *excluding) {
    one.offset = r == 0 ? 1 : r - 1;
    auto other = page(one);
    if (!other.empty()) return other.front();
  }
  return rows.front();
}

int64_t LibraryQueries::indexOfNamePrefix(const Query& query, const std::string& prefix) {
  return connection_.onQueue([&]() -> int64_t {
    if (!connection_.db()) return -1;
    auto filter = filterOnQueue(query, false);
    std::string sql = filter.sql.empty() ? "SELECT COUNT(*) FROM files WHERE name_lower < ?"
                                         : "SELECT COUNT(*) FROM files" + filter.sql + " AND name_lower < ?";
    auto statement = connection_.db()->prepare(sql);
    if (!statement || !bindTexts(*statement, filter.params) ||
        !statement->bindText(int(filter.params.size()) + 1, prefix)) {
      return -1;
    }
    return singleInteger(*statement).value_or(-1);
  });
}

std::vector<std::string> LibraryQueries::duplicatePaths(const std::vector<std::string>& excludingPrefixes) {
  std::string clause = LibrarySql::excludingClause(excludingPrefixes);
  auto params = LibrarySql::excludingParams(excludingPrefixes);
  std::string sql =
      "SELECT path FROM files WHERE (name_lower, size_bytes) IN (\n    SELECT name_lower, "
      "size_bytes FROM files WHERE 1=1" +
      clause + "\n    GROUP BY name_lower, size_bytes HAVING COUNT(*) > 1\n)" + clause + ";";
  return connection_.onQueue([&] {
    std::vector<std::string> paths;
    if (!connection_.db()) return paths;
    auto statement = connection_.db()->prepare(sql);
    if (!statement || !bindTexts(*statement, params) || !bindTexts(*statement, params, int(params.size()) + 1)) {
      return paths;
    }
    while (statement->step() == SqliteStatement::Step::row) {
      if (!statement->isNull(0)) paths.push_back(statement->text(0));
    }
    return paths;
  });
}

int64_t LibraryQueries::dominantSampleRate() {
  return connection_.onQueue([&]() -> int64_t {
    if (!connection_.db()) return 0;
    auto statement = connection_.db()->prepare(
        "SELECT sample_rate, COUNT(*) c FROM files WHERE sample_rate > 0 GROUP BY sample_rate "
        "ORDER BY c DESC LIMIT 1;");
    if (!statement) return 0;
    return singleInteger(*statement).value_or(0);
  });
}
