// Search pages and counts of a library large enough that a search starts from the full-text
// index, checked against the same search worked out by hand on the rows.
#include "library/LibraryDatabase.h"
#include "library/LibrarySearchCache.h"
#include "platform/queues/MainQueue.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <random>

namespace {

std::string folded(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The page's list of `q` is what a separate count and page answer.
void expectListingAgrees(LibraryDatabase& db, const LibraryDatabase::Query& q, int64_t countCap, double seconds) {
  std::optional<LibraryDatabase::Listing> listing;
  db.listing(q, countCap, [&](LibraryDatabase::Listing l) { listing = std::move(l); });
  ASSERT_TRUE(MainQueue::runUntil([&] { return listing.has_value(); }, seconds));
  ASSERT_EQ(listing->outcome, LibraryDatabase::Listing::Outcome::done);
  const auto count = db.count(q, countCap);
  EXPECT_EQ(listing->count.value, count.value);
  EXPECT_EQ(listing->count.capped, count.capped);
  const auto page = db.page(q);
  ASSERT_EQ(listing->rows.size(), page.size());
  for (size_t i = 0; i < page.size(); ++i) EXPECT_EQ(listing->rows[i].path, page[i].path) << i;
}

// Rows of folder "F" spread over ten folders ("/f/0/" to "/f/9/" by the row's number), named by `name`.
std::vector<LibraryDatabase::Row> rowsInTenFolders(int count, const std::function<std::string(int)>& name) {
  std::vector<LibraryDatabase::Row> rows;
  for (int i = 0; i < count; ++i) {
    LibraryDatabase::Row row;
    row.name = name(i);
    row.path = "/f/" + std::to_string(i % 10) + "/" + std::to_string(i) + ".wav";
    row.folderName = "F";
    row.format = "WAV";
    row.metadataLoaded = true;
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

TEST(LibrarySearch, PagesAndCountsMatchTheRowsWhateverShareOfThemMatches) {
  auto db = LibraryDatabase::temporary();
  ASSERT_TRUE(db);
  db->addFolder("F", "/f");
  // 24,000 rows: "take" in three of four names, "snare" in one of forty, "rim" in a few
  // descriptions only.
  std::vector<LibraryDatabase::Row> rows;
  for (int i = 0; i < 24000; ++i) {
    LibraryDatabase::Row row;
    const int k = (i * 7919) % 24000;
    row.name =
        std::string(k % 4 != 0 ? "Take " : "Loop ") + (k % 40 == 0 ? "Snare " : "Kick ") + std::to_string(k) + ".wav";
    row.path = "/f/" + std::to_string(i) + ".wav";
    row.folderName = "F";
    row.format = "WAV";
    row.metadataLoaded = true;
    if (k % 1000 == 0) row.description = "Rim shot";
    rows.push_back(row);
  }
  ASSERT_TRUE(db->insert(rows));

  for (const std::string word : {"take", "snare", "rim", "kick snare", "zzz"}) {
    std::vector<const LibraryDatabase::Row*> expected;
    for (const auto& row : rows) {
      const std::string text = folded(row.name) + "\n" + folded(row.description);
      bool all = true;
      size_t from = 0;
      while (from <= word.size()) {
        size_t to = word.find(' ', from);
        if (to == std::string::npos) to = word.size();
        all = all && text.find(word.substr(from, to - from)) != std::string::npos;
        from = to + 1;
      }
      if (all) expected.push_back(&row);
    }
    std::sort(expected.begin(), expected.end(), [](auto* a, auto* b) {
      const std::string x = folded(a->name), y = folded(b->name);
      return x != y ? x < y : a->path < b->path;
    });
    for (int64_t offset : {int64_t(0), int64_t(300)}) {
      LibraryDatabase::Query query;
      query.search = word;
      query.offset = offset;
      auto page = db->page(query);
      const size_t wanted =
          std::min<size_t>(200, expected.size() > size_t(offset) ? expected.size() - size_t(offset) : 0);
      ASSERT_EQ(page.size(), wanted) << word << " at " << offset;
      for (size_t i = 0; i < page.size(); ++i) {
        EXPECT_EQ(page[i].path, expected[size_t(offset) + i]->path) << word << " row " << i;
      }
    }
    LibraryDatabase::Query query;
    query.search = word;
    auto capped = db->count(query, 10000);
    EXPECT_EQ(capped.value, std::min<int64_t>(10000, int64_t(expected.size()))) << word;
    EXPECT_EQ(capped.capped, expected.size() > 10000) << word;
    query.folderName = "F";
    EXPECT_EQ(db->count(query, 10000).value, capped.value) << word << " in a folder";
  }
}

// The page's list takes its count first and picks the way to its rows from it: whatever way it
// takes, the rows, their order and the counts are those of a separate count and page, with
// folders offline too.
TEST(LibrarySearch, TheListingAnswersWhatASeparateCountAndPageAnswer) {
  TempFolder folder;
  auto db = LibraryDatabase::atFile(folder.file("library.sqlite"));
  db->addFolder("F", "/f");
  const char* const words[] = {"Kick", "Snare", "Hat", "FX", "Pad", "Zq", "Tom", "Über", "é", "Loop"};
  std::mt19937 g(3);
  std::vector<LibraryDatabase::Row> rows;
  for (int i = 0; i < 3000; ++i) {
    LibraryDatabase::Row row;
    // Few distinct names: ties in every order are broken by the path.
    row.name = std::string(words[g() % 10]) + (g() % 2 ? " " : "_") + words[g() % 10] + std::to_string(g() % 7) +
               (g() % 3 ? ".wav" : ".aif");
    row.path = "/f/" + std::to_string(g() % 100) + "/" + std::to_string(i) + " " + row.name;
    row.folderName = "F";
    row.format = g() % 3 ? "WAV" : "AIFF";
    row.sizeBytes = int64_t(g() % 5);
    row.duration = double(g() % 4);
    row.sampleRate = 44100;
    row.metadataLoaded = true;
    if (g() % 50 == 0) row.description = "rim q shot";
    rows.push_back(row);
  }
  ASSERT_TRUE(db->insert(rows));
  const std::vector<std::vector<std::string>> offline = {{}, {"/f/7/"}, {"/f/1/", "/f/42/"}};
  for (const auto& prefixes : offline)
    for (const std::string search :
         {"", "k", "q", "zq", "x", "é", "fx 3", "kick", "kcik", "snare p", "qqq", "1", "wav", "wav k", "wav kick"})
      for (const char* sortKey : {"name", "duration", "size", "format"})
        for (int64_t offset : {0, 150, 2990}) {
          LibraryDatabase::Query q;
          q.search = search;
          q.sortKey = sortKey;
          q.ascending = offset != 150;
          q.offset = offset;
          q.limit = 100;
          q.excludedPathPrefixes = prefixes;
          SCOPED_TRACE(search + " " + sortKey + " " + std::to_string(offset) + " " + std::to_string(prefixes.size()));
          ASSERT_NO_FATAL_FAILURE(expectListingAgrees(*db, q, 1000, 10));
        }
}

// A word in more rows than the count's cap, a folder offline or not: the list stops reading the
// index's matches once more than the cap are kept, and the count is capped exactly when a
// separate count is, whatever the cap's distance to the rows kept.
TEST(LibrarySearch, ACountNearItsCapLeavesOutWhatIsOffline) {
  TempFolder folder;
  auto db = LibraryDatabase::atFile(folder.file("library.sqlite"));
  db->addFolder("F", "/f");
  // "Stab" in 1,200 rows, 120 of them under "/f/7/".
  ASSERT_TRUE(db->insert(rowsInTenFolders(3600, [](int i) {
    return std::string(i % 3 == 0 ? "Stab " : "Kick ") + std::to_string((i * 7919) % 3600) + ".wav";
  })));
  const std::vector<std::string> none, seventh = {"/f/7/"};
  struct Case {
    const std::vector<std::string>& offline;
    int64_t cap;
  };
  const Case cases[] = {{none, 1199},    {none, 1200},    {none, 1201},    {seventh, 1079}, {seventh, 1080},
                        {seventh, 1081}, {seventh, 1199}, {seventh, 1200}, {seventh, 100}};
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.offline.size()) + " offline, cap " + std::to_string(c.cap));
      LibraryDatabase::Query q;
      q.search = "stab";
      q.limit = 100;
      q.excludedPathPrefixes = c.offline;
      ASSERT_NO_FATAL_FAILURE(expectListingAgrees(*db, q, c.cap, 10));
    }
  }
}

// Keys typed on after one another: a search whose words each hold one of the last search's
// words is looked for among that search's rows. Whatever came between (other words, folders
// offline, a write), each list is what a separate count and page answer.
TEST(LibrarySearch, KeysTypedOnAnswerWhatASeparateCountAndPageAnswer) {
  TempFolder folder;
  auto db = LibraryDatabase::atFile(folder.file("library.sqlite"));
  db->addFolder("F", "/f");
  const char* const words[] = {"Kick", "Kicker", "Snare", "Stab", "Stair", "Hat"};
  std::mt19937 g(5);
  const auto rows = rowsInTenFolders(2000, [&](int i) {
    return std::string(words[g() % 6]) + " " + words[g() % 6] + " " + std::to_string(i) + ".wav";
  });
  ASSERT_TRUE(db->insert(rows));
  // The first row holding neither "kic" nor "sta": a write gives it both.
  const auto plain = std::find_if(rows.begin(), rows.end(), [](const LibraryDatabase::Row& row) {
    return folded(row.name).find("kic") == std::string::npos && folded(row.name).find("sta") == std::string::npos;
  });
  ASSERT_NE(plain, rows.end());
  struct Step {
    const char* search;  // none: the write
    std::vector<std::string> offline;
    bool ascending;
  };
  const std::vector<std::string> none, third = {"/f/3/"};
  const Step steps[] = {{"kic", none, true},         {"kick", none, true},   {"kicker", none, false},
                        {"kick snare", none, true},  {"snare", none, true},  {"snare kick", none, true},
                        {"kic", none, true},         {nullptr, none, true},  {"kick", none, true},
                        {"kicker stab", none, true}, {"stab", third, true},  {"stab", none, true},
                        {"stair", third, true},      {"stairs", none, true}, {"tab", none, true}};
  for (const auto& step : steps) {
    if (!step.search) {
      ASSERT_TRUE(db->setDescription(plain->path, "kicker stab"));
      continue;
    }
    SCOPED_TRACE(std::string(step.search) + (step.offline.empty() ? "" : ", a folder offline"));
    LibraryDatabase::Query q;
    q.search = step.search;
    q.ascending = step.ascending;
    q.limit = 100;
    q.excludedPathPrefixes = step.offline;
    ASSERT_NO_FATAL_FAILURE(expectListingAgrees(*db, q, 5000, 10));
  }
}

// A short word is answered from texts kept beside the connection: every kind of write, through
// this connection or another one, shows in the next search.
TEST(LibrarySearch, ASearchAfterAWriteSeesIt) {
  TempFolder folder;
  auto db = LibraryDatabase::atFile(folder.file("library.sqlite"));
  db->addFolder("F", "/f");
  db->addFolder("G", "/g");
  auto row = [](const std::string& folderName, const std::string& name) {
    LibraryDatabase::Row r;
    r.name = name;
    r.path = "/" + std::string(folderName == "F" ? "f" : "g") + "/" + name;
    r.folderName = folderName;
    r.format = "WAV";
    r.metadataLoaded = true;
    return r;
  };
  std::vector<LibraryDatabase::Row> rows;
  for (int i = 0; i < 50; ++i) rows.push_back(row("F", "Kick " + std::to_string(i) + ".wav"));
  rows.push_back(row("G", "Zq Snare.wav"));
  ASSERT_TRUE(db->insert(rows));
  auto names = [&](const std::string& search, const std::string& sortKey) {
    LibraryDatabase::Query q;
    q.search = search;
    q.sortKey = sortKey;
    std::optional<LibraryDatabase::Listing> listing;
    db->listing(q, 1000, [&](LibraryDatabase::Listing l) { listing = std::move(l); });
    EXPECT_TRUE(MainQueue::runUntil([&] { return listing.has_value(); }, 10));
    std::string out = std::to_string(listing ? listing->count.value : -1) + ":";
    for (const auto& r : listing ? listing->rows : std::vector<LibraryDatabase::Row>{}) out += " " + r.name;
    return out;
  };
  const struct {
    const char* write;
    std::function<bool()> run;
    const char* expected;
  } steps[] = {
      {"none", [] { return true; }, "1: Zq Snare.wav"},
      {"insert", [&] { return db->insert({row("F", "Tom zq.wav")}); }, "2: Tom zq.wav Zq Snare.wav"},
      {"description", [&] { return db->setDescription("/f/Kick 7.wav", "ZQ tail"); },
       "3: Kick 7.wav Tom zq.wav Zq Snare.wav"},
      {"favourite", [&] { return db->setFavorite("/f/Kick 7.wav", true); }, "3: Kick 7.wav Tom zq.wav Zq Snare.wav"},
      {"metadata",
       [&] {
         return db->updateMetadata({{"/f/Kick 7.wav", 1, 44100, 24, 2, "none"}});
       },
       "2: Tom zq.wav Zq Snare.wav"},
      {"delete", [&] { return db->deletePaths({"/f/Tom zq.wav"}); }, "1: Zq Snare.wav"},
      {"folder removed", [&] { return db->removeFolder("/g"); }, "0:"},
      {"another connection",
       [&] {
         auto other = LibraryDatabase::atFile(folder.file("library.sqlite"));
         return other->insert({row("F", "Hat zq.wav")});
       },
       "1: Hat zq.wav"},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(step.run()) << step.write;
    // Right after the write SQLite answers; once it has settled the texts are read again.
    for (const char* sortKey : {"name", "size"}) EXPECT_EQ(names("zq", sortKey), step.expected) << step.write;
    MainQueue::runUntil([] { return false; }, LibrarySearchCache::settleSeconds + 0.05);
    for (const char* sortKey : {"name", "size"}) EXPECT_EQ(names("zq", sortKey), step.expected) << step.write;
  }
}

// SQLite reads malformed UTF-8 as characters of its own: a stray continuation byte 0xA9 is "©",
// an overlong "é" is "é". Such descriptions answer a word beyond ASCII as SQLite does.
TEST(LibrarySearch, MalformedDescriptionsAnswerAsSqliteReadsThem) {
  TempFolder folder;
  auto db = LibraryDatabase::atFile(folder.file("library.sqlite"));
  db->addFolder("F", "/f");
  std::vector<LibraryDatabase::Row> rows;
  int n = 0;
  for (const std::string text : {"a\xA9 b", "caf\xE0\x83\xA9", "\xC2\xA9 c", "caf\xC3\xA9", "plain"}) {
    LibraryDatabase::Row row;
    row.name = std::to_string(n++) + ".wav";
    row.description = text;
    row.path = "/f/" + row.name;
    row.folderName = "F";
    row.metadataLoaded = true;
    rows.push_back(row);
  }
  ASSERT_TRUE(db->insert(rows));
  for (const std::string search : {"\xC2\xA9", "\xC3\xA9", "a", "caf"}) {
    LibraryDatabase::Query q;
    q.search = search;
    std::optional<LibraryDatabase::Listing> listing;
    db->listing(q, 1000, [&](LibraryDatabase::Listing l) { listing = std::move(l); });
    ASSERT_TRUE(MainQueue::runUntil([&] { return listing.has_value(); }, 10));
    std::string listed, paged;
    for (const auto& row : listing->rows) listed += row.path + "|";
    for (const auto& row : db->page(q)) paged += row.path + "|";
    EXPECT_EQ(listed, paged) << search;
    EXPECT_EQ(listing->count.value, db->count(q, 1000).value) << search;
  }
}

// A big library just opened: its search texts are still being read when the first lists come,
// and a rare short word walks every row. Each first list answers exactly what a separate count
// and page answer, whichever way it takes to its rows.
TEST(LibrarySearch, TheFirstListsOfABigLibraryAnswerInFull) {
  TempFolder folder;
  const std::string file = folder.file("library.sqlite");
  {
    auto db = LibraryDatabase::atFile(file);
    db->addFolder("F", "/f");
    std::vector<LibraryDatabase::Row> rows;
    for (int i = 0; i < 150000; ++i) {
      LibraryDatabase::Row row;
      row.name = std::string(i % 1000 == 7 ? "Zq " : "Kick ") + std::to_string((i * 7919) % 150000) + ".wav";
      row.path = "/f/" + std::to_string(i) + ".wav";
      row.folderName = "F";
      row.format = "WAV";
      row.sizeBytes = i % 13;
      row.metadataLoaded = true;
      if (i % 5 == 0) row.description = "Take " + std::to_string(i % 97);
      rows.push_back(row);
    }
    ASSERT_TRUE(db->insert(rows));
  }
  struct Case {
    const char* search;
    const char* sortKey;
    bool ascending;
  };
  const Case cases[] = {{"zq", "name", true},  {"zq", "name", false},  {"zq", "size", true},    {"k", "name", true},
                        {"ta", "size", false}, {"zq 3", "name", true}, {"take 5", "name", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.search) + " " + c.sortKey);
    auto db = LibraryDatabase::atFile(file);
    LibraryDatabase::Query q;
    q.search = c.search;
    q.sortKey = c.sortKey;
    q.ascending = c.ascending;
    q.limit = 100;
    // The first list after opening.
    ASSERT_NO_FATAL_FAILURE(expectListingAgrees(*db, q, 10000, 60));
  }
}

// The texts are read again only once the library stops changing: during a scan every search would
// otherwise read them all. The very first stamp is read at once.
TEST(LibrarySearchCache, TextsAreReadAgainOnlyOnceWritesSettle) {
  struct Step {
    const char* stamp;
    double now;
    bool everRead;
    bool settled;
  };
  const Step steps[] = {
      {"1 0", 100, false, true},                              // first search after launch
      {"2 5", 101, true, false},                              // a write just seen
      {"3 9", 102, true, false},                              // still writing
      {"3 9", 103.9, true, false}, {"3 9", 104, true, true},  // two seconds without a change
      {"4 9", 200, true, false},   {"4 9", 202.5, true, true},
  };
  LibrarySearchCache::Settling state;
  for (const auto& step : steps)
    EXPECT_EQ(LibrarySearchCache::settled(state, step.stamp, step.everRead, step.now), step.settled)
        << step.stamp << " at " << step.now;
  // A first read that never finished still counts its stamp as old.
  LibrarySearchCache::Settling stopped;
  EXPECT_TRUE(LibrarySearchCache::settled(stopped, "7 1", false, 50));
  EXPECT_TRUE(LibrarySearchCache::settled(stopped, "7 1", false, 50.1));
}
