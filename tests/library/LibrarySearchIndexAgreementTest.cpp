// The page's search lists what the plain search SQL lists on a library whose full-text index holds
// every row, in every state of the index filled behind the rows: the same rows, in the same order,
// with the same count. The reference is a copy of the library file with its index rebuilt in full.
#include "library/LibraryDatabase.h"
#include "library/LibrarySql.h"
#include "library/NameOrder.h"
#include "platform/formats/SqliteDb.h"
#include "platform/queues/MainQueue.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace {

using Row = LibraryDatabase::Row;

constexpr int64_t cap = 10000;

struct Answer {
  int64_t count = -1;
  bool capped = false;
  std::vector<std::string> paths;
};

// Empty when equal; else the counts and where the lists part.
std::string difference(const Answer& got, const Answer& expected) {
  if (got.count == expected.count && got.capped == expected.capped && got.paths == expected.paths) return "";
  auto shown = [](const Answer& a) { return std::to_string(a.count) + (a.capped ? "+" : "") + " rows"; };
  size_t i = 0;
  while (i < got.paths.size() && i < expected.paths.size() && got.paths[i] == expected.paths[i]) ++i;
  auto at = [&](const Answer& a) { return i < a.paths.size() ? a.paths[i] : std::string("(end)"); };
  return "listed " + shown(got) + ", indexed " + shown(expected) + "; at " + std::to_string(i) + " listed " + at(got) +
         ", indexed " + at(expected);
}

// The search SQL on a copy of the library made now, its index rebuilt from the rows: the long
// words from the index, each short word with LIKE.
class IndexedCopy {
 public:
  IndexedCopy(const std::string& libraryFile, const TempFolder& folder) {
    const std::string copy = folder.file("indexed-" + std::to_string(++copies_) + ".sqlite");
    auto source = SqliteDb::open(libraryFile);
    auto statement = source->prepare("VACUUM INTO ?;");
    EXPECT_TRUE(statement && statement->bindText(1, copy) && statement->step() == SqliteStatement::Step::done);
    db_ = SqliteDb::open(copy);
    EXPECT_TRUE(db_->exec("INSERT INTO files_fts(files_fts) VALUES('rebuild');"));
  }

  // In name order, or by size (then name and path) when `bySize`.
  Answer search(const std::string& text, int64_t limit, bool bySize) {
    const auto words = LibrarySql::searchWords(text);
    std::string where;
    std::vector<std::string> params;
    if (!words.longWords.empty()) {
      where = " WHERE rowid IN (SELECT rowid FROM files_fts WHERE files_fts MATCH ?)";
      params.push_back(LibrarySql::ftsQuery(words.longWords));
    }
    for (const auto& word : words.shortWords) {
      where += where.empty() ? " WHERE " : " AND ";
      where += "(name_lower LIKE ? ESCAPE '\\' OR lower(description) LIKE ? ESCAPE '\\')";
      params.push_back(LibrarySql::likePattern(word));
      params.push_back(LibrarySql::likePattern(word));
    }
    Answer answer;
    auto count = db_->prepare("SELECT COUNT(*) FROM (SELECT 1 FROM files" + where + " LIMIT ?);");
    auto page = db_->prepare("SELECT path FROM files" + where + " ORDER BY " + (bySize ? "size_bytes ASC, " : "") +
                             NameOrder::terms(true) + " LIMIT ? OFFSET 0;");
    if (!count || !page) return answer;
    for (size_t i = 0; i < params.size(); ++i) {
      count->bindText(int(i) + 1, params[i]);
      page->bindText(int(i) + 1, params[i]);
    }
    count->bindInt64(int(params.size()) + 1, cap + 1);
    page->bindInt64(int(params.size()) + 1, limit);
    if (count->step() != SqliteStatement::Step::row) return answer;
    answer.count = std::min(count->int64(0), cap);
    answer.capped = count->int64(0) > cap;
    while (page->step() == SqliteStatement::Step::row) answer.paths.push_back(page->text(0));
    return answer;
  }

 private:
  static inline int copies_ = 0;
  std::unique_ptr<SqliteDb> db_;
};

Answer listed(LibraryDatabase& db, const std::string& search, int64_t limit, std::vector<Row>* rows = nullptr,
              bool bySize = false) {
  LibraryDatabase::Query query;
  query.search = search;
  query.limit = limit;
  if (bySize) query.sortKey = "size";
  std::optional<LibraryDatabase::Listing> listing;
  db.listing(query, cap, [&](LibraryDatabase::Listing l) { listing = std::move(l); });
  Answer answer;
  if (!MainQueue::runUntil([&] { return listing.has_value(); }, 30) ||
      listing->outcome != LibraryDatabase::Listing::Outcome::done) {
    return answer;
  }
  answer.count = listing->count.value;
  answer.capped = listing->count.capped;
  for (const auto& row : listing->rows) answer.paths.push_back(row.path);
  if (rows) *rows = std::move(listing->rows);
  return answer;
}

// Whether rows lie above the index's fill mark now.
bool indexLags(const std::string& libraryFile) {
  auto db = SqliteDb::open(libraryFile);
  auto statement = db->prepare("SELECT (SELECT ifnull(max(rowid), 0) FROM files) > (SELECT upto FROM files_fts_upto);");
  return statement && statement->step() == SqliteStatement::Step::row && statement->int64(0) == 1;
}

Row makeRow(const std::string& path, const std::string& name, const std::string& description) {
  Row row;
  row.path = path;
  row.name = name;
  row.description = description;
  row.folderName = "F";
  row.format = "WAV";
  row.metadataLoaded = true;
  row.sizeBytes = int64_t(path.size() % 5);
  return row;
}

// Texts that fold differently in the index, in LIKE and in lower-casing: capitals beyond ASCII,
// long s, final sigma, dotted and dotless i, Kelvin sign, LIKE's wildcards, malformed UTF-8, NUL.
const char* const fragments[] = {
    "ÜBERSCHALL",
    "Überschall",
    "über",
    "Écho",
    "ÉCHO",
    "écho",
    "ſtar",
    "Star",
    "ΟΔΟΣ",
    "οδος",
    "οδοσ",
    "İstanbul",
    "istanbul",
    "ıstanbul",
    "a_b",
    "axb",
    "A_B",
    "50% off",
    "50x off",
    "Kick",
    "KICK 808",
    "\xE2\x84\xAA"
    "elvin",
    "kelvin",
    "straße",
    "snare",
    "a\xC3"
    "b\xA9"
    "cd",
};

std::vector<Row> makeRows(int from, int count, uint32_t seed) {
  std::mt19937 g(seed);
  const size_t n = std::size(fragments);
  std::vector<Row> rows;
  for (int i = from; i < from + count; ++i) {
    std::string name = std::string(fragments[g() % n]) + (g() % 2 ? " " : "_") + fragments[g() % n] + " " +
                       std::to_string(g() % 50) + ".wav";
    std::string description;
    if (g() % 3 == 0) description = std::string(fragments[g() % n]) + " " + fragments[g() % n];
    if (g() % 40 == 0) description += std::string("\0kick", 5);
    rows.push_back(makeRow("/f/" + std::to_string(i) + ".wav", name, description));
  }
  return rows;
}

}  // namespace

TEST(LibrarySearchIndexAgreement, ListingsEqualTheFullIndexInEveryStateOfItsFill) {
  const std::string searches[] = {
      "über",
      "ÜBER",
      "überschall",
      "écho",
      "ÉCHO",
      "ſtar",
      "ſt",
      "star",
      "ΟΔΟΣ",
      "οδοσ",
      "οδος",
      "İstanbul",
      "İst",
      "ıst",
      "ist",
      "a_b",
      "a_",
      "_",
      "%",
      "50%",
      "0% o",
      "k",
      "ki",
      "kick",
      "kelvin",
      "ß",
      "kick 808",
      "kick a",
      "é ü",
      "star kick 50",
      "a\xC3"
      "b",
      "cd",
      "zzzz",
      "  Kick  ",
  };
  TempFolder folder;
  const std::string file = folder.file("library.sqlite");
  auto db = LibraryDatabase::atFile(file);
  ASSERT_TRUE(db->addFolder("F", "/f"));
  auto compareAll = [&](const char* state) {
    IndexedCopy reference(file, folder);
    for (const auto& search : searches)
      for (bool bySize : {false, true}) {
        const Answer expected = reference.search(search, 1500, bySize);
        ASSERT_GE(expected.count, 0) << state << ": " << search;
        EXPECT_EQ(difference(listed(*db, search, 1500, nullptr, bySize), expected), "")
            << state << ": " << search << (bySize ? " by size" : "");
      }
  };
  auto caughtUp = [&] { return MainQueue::runUntil([&] { return !indexLags(file); }, 60); };

  ASSERT_TRUE(db->beginFirstFill());
  ASSERT_TRUE(db->insert(makeRows(0, 2500, 1)));
  ASSERT_TRUE(indexLags(file));
  compareAll("first fill");
  db->endFirstFill();
  ASSERT_TRUE(caughtUp());
  compareAll("caught up after the first fill");

  ASSERT_TRUE(db->insert(makeRows(2500, 1500, 2)));
  compareAll("right after adding rows");

  // Renames give a row a new rowid above the mark; descriptions change in place.
  std::mt19937 g(5);
  auto renamed = makeRows(4000, 300, 3);
  for (size_t i = 0; i < renamed.size(); ++i) {
    ASSERT_TRUE(db->deletePaths({"/f/" + std::to_string(g() % 2500) + ".wav"}));
    ASSERT_TRUE(db->insert({renamed[i]}));
    ASSERT_TRUE(db->setDescription("/f/" + std::to_string(2500 + g() % 1500) + ".wav",
                                   std::string(fragments[g() % std::size(fragments)]) + " ÉCHO"));
  }
  compareAll("after renames and description edits");
  ASSERT_TRUE(caughtUp());
  compareAll("caught up");
}

namespace {

std::string asciiLower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Plain ASCII: every word is then found where its lower-case form is a substring.
bool holdsAll(const Row& row, const std::string& search) {
  const std::string name = asciiLower(row.name), description = asciiLower(row.description);
  for (const auto& word : LibrarySql::searchWords(search).shortWords) {
    if (name.find(word) == std::string::npos && description.find(word) == std::string::npos) return false;
  }
  for (const auto& word : LibrarySql::searchWords(search).longWords) {
    if (name.find(word) == std::string::npos && description.find(word) == std::string::npos) return false;
  }
  return true;
}

}  // namespace

// While rows are renamed and their descriptions edited, every row a search lists holds the search's
// words in the name and description it was read with: a listing may miss the latest write, never
// list a row as it no longer is.
TEST(LibrarySearchIndexAgreement, ASearchBesideWritesListsOnlyRowsThatMatchAsTheyAre) {
  TempFolder folder;
  auto db = LibraryDatabase::atFile(folder.file("library.sqlite"));
  ASSERT_TRUE(db->addFolder("F", "/f"));
  constexpr int rows = 400;
  std::vector<Row> initial;
  for (int i = 0; i < rows; ++i) {
    initial.push_back(makeRow("/f/" + std::to_string(i) + ".wav", (i % 2 ? "Kick " : "Snare ") + std::to_string(i),
                              i % 3 ? "warm pad" : "cold hit"));
  }
  ASSERT_TRUE(db->insert(initial));

  std::atomic<bool> done{false};
  std::atomic<int> failedWrites{0};
  std::thread writer([&] {
    std::mt19937 g(9);
    for (int n = 0; n < 3000; ++n) {
      const int i = int(g() % rows);
      const std::string path = "/f/" + std::to_string(i) + ".wav";
      bool ok = true;
      if (n % 2) {
        ok = db->deletePaths({path}) &&
             db->insert({makeRow(path, (g() % 2 ? "Kick " : "Snare ") + std::to_string(n), "warm pad")});
      } else {
        ok = db->setDescription(path, g() % 2 ? "warm pad" : "cold hit");
      }
      if (!ok) ++failedWrites;
    }
    done = true;
  });
  const std::string searches[] = {"kick", "snare", "pad", "ki", "sn", "pa kick", "hit sn", "k"};
  size_t listings = 0;
  while (!done) {
    const auto& search = searches[listings++ % std::size(searches)];
    std::vector<Row> listedRows;
    const bool answered = listed(*db, search, 1500, &listedRows).count >= 0;
    EXPECT_TRUE(answered) << search;
    if (!answered) break;
    for (const auto& row : listedRows) {
      EXPECT_TRUE(holdsAll(row, search)) << search << " listed " << row.name << " / " << row.description;
    }
  }
  writer.join();
  EXPECT_EQ(failedWrites, 0);
}

// The index reads its expression up to a NUL, so a long word holding one leaves its phrase
// unterminated and the search SQL fails: its count is then 0 and its page empty. LIKE reads a
// short word's pattern up to the NUL. The list, the count and the page answer the same.
TEST(LibrarySearchIndexAgreement, ASearchHoldingANulAnswersAsTheSearchSql) {
  TempFolder folder;
  const std::string file = folder.file("library.sqlite");
  auto db = LibraryDatabase::atFile(file);
  ASSERT_TRUE(db->addFolder("F", "/f"));
  auto rows = makeRows(0, 600, 7);
  for (const char* name : {"kick snare.wav", "kick\xC3\xA9.wav", "xplo\xC3\xA9.wav", "xplo\xE9.wav", "zk"})
    rows.push_back(makeRow(std::string("/f/") + name, name, ""));
  ASSERT_TRUE(db->insert(rows));
  const std::string searches[] = {
      std::string("kick\0snare", 10),    // in a long word
      std::string("\0", 1),              // alone
      std::string("xplo\0\xC3\xA9", 7),  // before a letter beyond ASCII
      std::string("k\0", 2),
      std::string("\0k", 2),              // in a short word
      std::string("kick \0\xC3\xA9", 8),  // beside a long word
      std::string("k\0 snare", 8),
      std::string("snare\0", 6),
  };
  IndexedCopy reference(file, folder);
  for (const auto& search : searches)
    for (bool bySize : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(search) + (bySize ? " by size" : ""));
      Answer expected = reference.search(search, 1500, bySize);
      if (expected.count < 0) expected = {0, false, {}};
      EXPECT_EQ(difference(listed(*db, search, 1500, nullptr, bySize), expected), "");
      LibraryDatabase::Query query;
      query.search = search;
      query.limit = 1500;
      if (bySize) query.sortKey = "size";
      Answer separate;
      const auto count = db->count(query, cap);
      separate.count = count.value;
      separate.capped = count.capped;
      for (const auto& row : db->page(query)) separate.paths.push_back(row.path);
      EXPECT_EQ(difference(separate, expected), "");
    }
}
