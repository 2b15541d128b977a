/*
 * Exercises the library's SQLite store through its public calls and, where the state on disk
 * matters, through a second SqliteDb connection to the same file. Many tests use a temporary
 * database; those about migration, locking, sort indexes and the full-text index use a file in a
 * TempFolder, so that it can be reopened or inspected. Inserts report their result directly, while
 * path moves and listings answer through callbacks that the tests await with MainQueue::runUntil.
 * Index upkeep runs in queued steps, so tests that look at it first wait with isOpen or poll the
 * index's progress.
 */
#include "library/LibraryDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <tuple>

#include "library/FullTextFill.h"
#include "library/LibraryConnection.h"
#include "library/LibrarySql.h"
#include "platform/formats/PathText.h"
#include "platform/formats/SqliteDb.h"
#include "platform/queues/MainQueue.h"
#include "support/TempFolder.h"

namespace {

// Marks the row as having its metadata, so it does not count as awaiting it. Favourite,
// description and modification time keep the struct's defaults; a test that depends on them sets
// them itself. Duration is a parameter because zero has a meaning of its own in migration and
// rescans.
LibraryDatabase::Row makeRow(const std::string& path, const std::string& name, double duration,
                             const std::string& folder = "F") {
  LibraryDatabase::Row row;
  row.path = path;
  row.name = name;
  row.folderName = folder;
  row.format = "WAV";
  row.sizeBytes = 100;
  row.duration = duration;
  row.sampleRate = 44100;
  row.metadataLoaded = true;
  return row;
}

// The first column of the first row, or -1 when there is none.
int64_t firstInteger(SqliteDb& db, const std::string& sql) {
  auto statement = db.prepare(sql);
  EXPECT_TRUE(statement && statement->step() == SqliteStatement::Step::row) << sql;
  return statement ? statement->int64(0) : -1;
}

// Runs on a connection of its own that closes on return, so the next opening finds finished
// statements. The return type must be void for ASSERT_TRUE, and a failed assertion leaves only
// this helper, not the test that called it.
void execAll(const std::string& file, const std::vector<std::string>& statements) {
  auto db = SqliteDb::open(file);
  ASSERT_TRUE(db);
  for (const auto& sql : statements) ASSERT_TRUE(db->exec(sql)) << sql;
}

// Reads the schema version SQLite keeps in the file header. The file has to exist and open, so
// call it only after a LibraryDatabase has been there.
int64_t userVersion(const std::string& file) {
  auto db = SqliteDb::open(file);
  auto statement = db->prepare("PRAGMA user_version;");
  statement->step();
  return statement->int64(0);
}

// The table before it had metadata state and description columns. Nothing here sets user_version,
// so a file made from it stays at SQLite's default of 0. The text ends in the closing parenthesis,
// which one migration case replaces to append more columns.
const char* const oldFiles =
    "CREATE TABLE files (path TEXT PRIMARY KEY, folder_name TEXT NOT NULL, name TEXT NOT NULL, "
    "name_lower TEXT NOT NULL, format TEXT NOT NULL, size_bytes INTEGER NOT NULL, duration REAL "
    "NOT NULL, sample_rate REAL NOT NULL, bit_depth INTEGER NOT NULL, channels INTEGER NOT NULL, "
    "modified_at REAL NOT NULL)";

}  // namespace

// In the second case three rows are marked as read (meta_state 1). norate has duration 2 but rate
// 0, so it stays and awaits metadata again; nodur has duration 0 and goes; ok has both and stays
// as it is. That leaves two paths, one of them awaiting. The first case's row also has duration 0
// but survives, because its table has no state saying it was ever read.
TEST(LibraryDatabase, MigratesHandMadeOlderDatabases) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::vector<std::string> setup;
    std::vector<std::string> expectedPaths;
    int64_t awaiting;
  } cases[] = {
      {"version 0 without metadata columns: every row awaits metadata",
       {oldFiles, "INSERT INTO files VALUES ('/a/x.wav','F','x.wav','x.wav','WAV',1,0,0,0,0,0)"},
       {"/a/x.wav"},
       1},
      {"version 0 with description: read rows without a rate are re-queued, without duration "
       "deleted",
       {std::string(oldFiles).replace(std::string(oldFiles).size() - 1, 1,
                                      ", meta_state INTEGER NOT NULL DEFAULT 0, description TEXT "
                                      "NOT NULL DEFAULT '')"),
        "INSERT INTO files VALUES ('/a/norate.wav','F','n','n','WAV',1,2,0,0,0,0,1,'')",
        "INSERT INTO files VALUES ('/a/nodur.wav','F','d','d','WAV',1,0,44100,0,0,0,1,'')",
        "INSERT INTO files VALUES ('/a/ok.wav','F','o','o','WAV',1,2,44100,16,2,0,1,'')"},
       {"/a/norate.wav", "/a/ok.wav"},
       1},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs a file of its own, or the second CREATE TABLE would meet the first case's
    // table.
    std::string file = folder.file("old" + std::to_string(n++) + ".sqlite");
    execAll(file, c.setup);
    {
      auto db = LibraryDatabase::atFile(file);
      ASSERT_TRUE(db->isOpen()) << c.name;
      std::vector<std::string> paths;
      LibraryDatabase::Query query;
      query.sortKey = "name";
      for (const auto& row : db->page(query)) paths.push_back(row.path);
      // The page comes in name order, so sorting by path makes the comparison independent of it.
      std::sort(paths.begin(), paths.end());
      EXPECT_EQ(paths, c.expectedPaths) << c.name;
      EXPECT_EQ(db->countAwaitingMetadata({}), c.awaiting) << c.name;
      // The full-text index covers rows that existed before it was built.
      db->setDescription(c.expectedPaths.front(), "thunder");
      // A fragment from the middle of "thunder" matches only if the search works on substrings; a
      // whole-word index would give 0.
      query.search = "under";
      EXPECT_EQ(db->count(query, 10).value, 1) << c.name;
    }
    // Read after the inner block has destroyed the database, so the version is what the closed
    // file really holds.
    EXPECT_EQ(userVersion(file), 2) << c.name;
  }
}

// A row that is marked as read and has duration 0 is just what the version 0 migration deletes.
// Its survival shows that the clean-up is tied to the stored version and does not run again on
// each opening.
TEST(LibraryDatabase, VersionTwoOpensWithoutChangingRows) {
  TempFolder folder;
  std::string file = folder.file("lib.sqlite");
  {
    auto db = LibraryDatabase::atFile(file);
    auto row = makeRow("/a/zero.wav", "zero.wav", 0);
    db->insert({row});
  }
  auto again = LibraryDatabase::atFile(file);
  EXPECT_TRUE(again->row("/a/zero.wav"));
}

TEST(LibraryDatabase, RescanKeepsFavouriteAndDescription) {
  auto db = LibraryDatabase::temporary();
  db->insert({makeRow("/a/x.wav", "x.wav", 2)});
  db->setFavorite("/a/x.wav", true);
  db->setDescription("/a/x.wav", "kick");
  // Stands for a new scan of a known file: the path is the same, but metadata has not been read
  // and no description is given. Inserting it resets the duration to 0 and the metadata flag,
  // while the user's favourite and the description stay.
  auto scanRow = makeRow("/a/x.wav", "x.wav", 0);
  scanRow.metadataLoaded = false;
  db->insert({scanRow});
  auto row = db->row("/a/x.wav");
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->favorite);
  EXPECT_EQ(row->description, "kick");
  EXPECT_FALSE(row->metadataLoaded);
  EXPECT_EQ(row->duration, 0);

  // The last field is the description read from the file. Empty means the file has none and leaves
  // "kick" alone; "snare" replaces it, and the search for "nar" then shows that the search text
  // followed the change.
  db->updateMetadata({{"/a/x.wav", 1, 48000, 24, 2, ""}});
  EXPECT_EQ(db->row("/a/x.wav")->description, "kick");
  db->updateMetadata({{"/a/x.wav", 1, 48000, 24, 2, "snare"}});
  LibraryDatabase::Query query;
  query.search = "nar";
  EXPECT_EQ(db->count(query, 10).value, 1);
}

TEST(LibraryDatabase, ABatchWritesItsRowsInOrderAndTheirWordsOnce) {
  auto db = LibraryDatabase::temporary();
  db->insert({makeRow("/a/1", "alpha.wav", 1), makeRow("/a/2", "bravo.wav", 1)});
  db->setDescription("/a/2", "kept");
  // The same path twice in a batch ends as its last row; an existing path is updated in place.
  db->insert({makeRow("/a/3", "charlie.wav", 1), makeRow("/a/2", "delta.wav", 1), makeRow("/a/3", "echo.wav", 2)});
  EXPECT_EQ(db->row("/a/3")->name, "echo.wav");
  EXPECT_EQ(db->row("/a/3")->duration, 2);
  EXPECT_EQ(db->row("/a/2")->description, "kept");
  // The zero counts matter most: "bravo" was overwritten by "delta", and "charlie" by "echo"
  // within the same batch, so neither may leave words behind. "kept" is found through the
  // description, which the new row for /a/2 did not carry. "wav" counts three rows, not the four
  // or five that were passed in.
  struct Case {
    const char* search;
    int64_t count;
  } cases[] = {{"alpha", 1}, {"bravo", 0}, {"delta", 1}, {"kept", 1}, {"charlie", 0}, {"echo", 1}, {"wav", 3}};
  for (const auto& c : cases) {
    LibraryDatabase::Query query;
    query.search = c.search;
    EXPECT_EQ(db->count(query, 100).value, c.count) << c.search;
  }
}

// A trigram index can answer only words of three or more characters, so "%", "ck", "a" and "zz"
// need another route that has to give the same kind of answer.
TEST(LibraryDatabase, SearchMatchesTrigramsAndShortWords) {
  auto db = LibraryDatabase::temporary();
  db->insert({makeRow("/a/1", "Kick 808.wav", 1), makeRow("/a/2", "100% snare.wav", 1),
              makeRow("/a/3", "say \"hi\".wav", 1), makeRow("/a/4", "kick.wav", 1)});
  // Case is ignored and outer blanks are dropped, so " kick " finds both kicks. "%" and the quotes
  // are plain characters: "%" finds only "100% snare.wav" instead of acting as a wildcard for all
  // rows. "a" finds four because of ".wav", and a search of blanks alone counts as no search.
  struct Case {
    const char* search;
    int64_t count;
  } cases[] = {{"kick 808", 1}, {" kick ", 2}, {"%", 1}, {"\"hi\"", 1}, {"ck", 2}, {"a", 4}, {"zz", 0}, {"   ", 4}};
  for (const auto& c : cases) {
    LibraryDatabase::Query query;
    query.search = c.search;
    EXPECT_EQ(db->count(query, 100).value, c.count) << c.search;
  }
}

// With 12 rows and a cap of 10, the plain count still says 12. The search for "boom" stops at 10
// and says so, which tells the caller that the number is a lower bound.
TEST(LibraryDatabase, CountIsCappedOnlyForSearches) {
  auto db = LibraryDatabase::temporary();
  std::vector<LibraryDatabase::Row> rows;
  for (int i = 0; i < 12; ++i) rows.push_back(makeRow("/a/" + std::to_string(i), "boom", 1));
  db->insert(rows);
  LibraryDatabase::Query query;
  auto all = db->count(query, 10);
  EXPECT_EQ(all.value, 12);
  EXPECT_FALSE(all.capped);
  query.search = "boom";
  auto capped = db->count(query, 10);
  EXPECT_EQ(capped.value, 10);
  EXPECT_TRUE(capped.capped);
  // A cap equal to the number of matches is not a capped count: exactly 12 matches under a cap of
  // 12 are reported as exact.
  auto exact = db->count(query, 12);
  EXPECT_EQ(exact.value, 12);
  EXPECT_FALSE(exact.capped);
}

// Paths run backwards against the insertion order, so neither can stand in for the other.
// Ascending by name, the rows come as /lib/0, 3, 4 (a, a, A), then 1, 5 (B, b), then 2 (c).
// Descending by duration they come as 1, then 0, 3, 5, then 4, 2: equal durations still go by name
// upwards.
TEST(LibraryDatabase, RankIsThePositionInPageOrder) {
  auto db = LibraryDatabase::temporary();
  std::vector<LibraryDatabase::Row> rows;
  // Equal names and durations make the tie-breaks decide.
  const char* names[] = {"b", "A", "a", "c", "B", "a"};
  double durations[] = {2, 1, 2, 1, 3, 2};
  for (int i = 0; i < 6; ++i) {
    auto row = makeRow("/lib/" + std::to_string(5 - i) + ".wav", names[i], durations[i], i % 2 ? "Odd" : "Even");
    // Sizes 0, 100 and 200 each occur twice, so the size order has ties as well.
    row.sizeBytes = 100 * (i % 3);
    row.format = i % 2 ? "MP3" : "WAV";
    row.favorite = false;
    rows.push_back(row);
  }
  db->insert(rows);
  db->setFavorite("/lib/5.wav", true);
  db->setFavorite("/lib/2.wav", true);

  // Each entry changes a default query. The folder filter keeps /lib/4, /lib/2 and /lib/0: the
  // first two share duration 1 and go by name (A before c), the last has duration 2.
  struct Case {
    const char* name;
    std::function<void(LibraryDatabase::Query&)> set;
  } cases[] = {
      {"name ascending", [](auto&) {}},
      {"name descending", [](auto& q) { q.ascending = false; }},
      {"duration descending",
       [](auto& q) {
         q.sortKey = "duration";
         q.ascending = false;
       }},
      {"size ascending", [](auto& q) { q.sortKey = "size"; }},
      {"format descending",
       [](auto& q) {
         q.sortKey = "format";
         q.ascending = false;
       }},
      {"folder filter",
       [](auto& q) {
         q.folderName = "Odd";
         q.sortKey = "duration";
       }},
      {"favourites", [](auto& q) { q.favoritesOnly = true; }},
      {"short search",
       [](auto& q) {
         q.search = "a";
         q.sortKey = "sample";
       }},
  };
  for (const auto& c : cases) {
    LibraryDatabase::Query query;
    c.set(query);
    auto page = db->page(query);
    ASSERT_FALSE(page.empty()) << c.name;
    // rank and page must agree under the same filter and order, or a row looked up by path would
    // be selected at the wrong place in the list.
    for (size_t i = 0; i < page.size(); ++i) {
      EXPECT_EQ(db->rank(page[i].path, query), int64_t(i)) << c.name << " " << page[i].path;
    }
    // Stepping past either end gives nothing; it does not wrap around.
    auto first = db->neighbour(page.front().path, -1, query);
    EXPECT_FALSE(first) << c.name;
    EXPECT_FALSE(db->neighbour(page.back().path, 1, query)) << c.name;
    if (page.size() > 1) {
      EXPECT_EQ(db->neighbour(page[0].path, 1, query)->path, page[1].path) << c.name;
    }
  }
  // A row hidden by an excluded prefix has no rank, even though it is stored.
  LibraryDatabase::Query excluded;
  excluded.excludedPathPrefixes = {"/lib/"};
  EXPECT_FALSE(db->rank("/lib/1.wav", excluded));
  // From a path the list does not hold, a step forward lands on the first row, so a caller with a
  // vanished selection still gets somewhere.
  EXPECT_EQ(db->neighbour("/nowhere.wav", 1, LibraryDatabase::Query{})->path,
            db->page(LibraryDatabase::Query{}).front().path);
}

// /tmp and /private/tmp name the same folder on macOS, so rows stored under either spelling belong
// to the move. The prefix ends at a path separator: /tmp/oldish is a sibling and stays. The row
// already at /tmp/new/a.wav gives way to the moved one, which brings its name and favourite along.
TEST(LibraryDatabase, PathMovesEverySpellingAndReplacesCollisions) {
  auto db = LibraryDatabase::temporary();
  db->insert({makeRow("/tmp/old/a.wav", "a", 1), makeRow("/private/tmp/old/b.wav", "b", 1),
              makeRow("/tmp/new/a.wav", "stale", 1), makeRow("/tmp/oldish/c.wav", "c", 1)});
  db->setFavorite("/tmp/old/a.wav", true);
  std::optional<LibraryDatabase::PathMoveResult> result;
  db->movePathPrefix("/tmp/old", "/tmp/new", [&](auto r) { result = r; });
  ASSERT_TRUE(MainQueue::runUntil([&] { return result.has_value(); }, 5));
  EXPECT_EQ(result->matched, 2);
  EXPECT_EQ(result->moved, 2);
  EXPECT_FALSE(result->failed);
  auto moved = db->row("/tmp/new/a.wav");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->name, "a");
  EXPECT_TRUE(moved->favorite);
  EXPECT_TRUE(db->row("/private/tmp/new/b.wav"));
  EXPECT_FALSE(db->row("/private/tmp/old/b.wav"));
  EXPECT_TRUE(db->row("/tmp/oldish/c.wav"));

  std::optional<LibraryDatabase::PathMoveResult> empty;
  // A move that matches nothing still has to call back. whenIdle is asked for afterwards, so once
  // it fires the earlier answer must already have arrived; waiting for idle instead of the result
  // checks that order.
  db->movePathPrefix("/nothing", "/else", [&](auto r) { empty = r; });
  bool idle = false;
  db->whenIdle([&] { idle = true; });
  ASSERT_TRUE(MainQueue::runUntil([&] { return idle; }, 5));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->matched, 0);
  EXPECT_FALSE(empty->failed);
}

// A row keeps the spelling it was stored with, whichever one the caller used. Moving
// "/private/var/q/Act 1" takes "/var/q/Act 1/a.wav" to "/var/q/Act 2/a.wav", without adding
// /private. A slash at the end of the new folder must not show up doubled in the result.
TEST(LibraryDatabase, PathMovesKeepEachRowsSpelling) {
  auto db = LibraryDatabase::temporary();
  struct Case {
    std::string from, to, stored, expected;
  } cases[] = {
      {"/private/var/q/Act 1", "/private/var/q/Act 2", "/var/q/Act 1/a.wav", "/var/q/Act 2/a.wav"},
      {"/private/var/q/Act 1", "/private/var/q/Act 2", "/private/var/q/Act 1/b.wav", "/private/var/q/Act 2/b.wav"},
      {"/var/r/old", "/private/var/r/new/", "/private/var/r/old/c.wav", "/private/var/r/new/c.wav"},
      {"/var/r/old", "/private/var/r/new/", "/var/r/old/d.wav", "/var/r/new/d.wav"},
      // A spelling the new folder lacks moves onto the new folder as given.
      {"/tmp/s/old", "/home/s/new", "/private/tmp/s/old/e.wav", "/home/s/new/e.wav"},
  };
  for (const auto& c : cases) {
    db->insert({makeRow(c.stored, "n", 1)});
    // No callback is given, and the row is looked up straight away: the lookup sees the table as
    // the move left it.
    db->movePathPrefix(c.from, c.to, nullptr);
    EXPECT_TRUE(db->row(c.expected)) << c.stored;
    EXPECT_FALSE(db->row(c.stored)) << c.stored;
  }
}

// File names are bytes, and a lone A9 or E9 is not valid UTF-8. The second prefix shows why
// lengths must be in bytes: its C3 A9 is one character but two bytes, so a cut counted in
// characters would fall one byte short and leave part of the old name in the new path.
TEST(LibraryDatabase, PathMovesCutByBytesWhenNamesAreNotUtf8) {
  auto db = LibraryDatabase::temporary();
  struct Case {
    std::string from, to, file;
  } cases[] = {
      {"/m/caf\xA9", "/m/moved", "/x.wav"},
      {"/m/\xC3\xA9t\xE9", "/m/\xFF", "/sub/\xA9.wav"},
      {"/m/plain", "/m/\xA9\xA9", "/y.wav"},
  };
  // All rows go in before the first move, so each move must also leave the other two alone to
  // report exactly one.
  for (const auto& c : cases) db->insert({makeRow(c.from + c.file, "n", 1)});
  for (const auto& c : cases) {
    std::optional<LibraryDatabase::PathMoveResult> result;
    db->movePathPrefix(c.from, c.to, [&](auto r) { result = r; });
    ASSERT_TRUE(MainQueue::runUntil([&] { return result.has_value(); }, 5));
    EXPECT_EQ(result->moved, 1) << c.from;
    EXPECT_TRUE(db->row(c.to + c.file)) << c.from;
    EXPECT_FALSE(db->row(c.from + c.file)) << c.from;
  }
}

TEST(LibraryDatabase, RowsWithPathsThatAreNotUtf8BecomeJson) {
  auto db = LibraryDatabase::temporary();
  db->insert({makeRow("/m/caf\xA9/\xFF.wav", "\xFF.wav", 1, "caf\xA9")});
  auto row = db->row("/m/caf\xA9/\xFF.wav");
  ASSERT_TRUE(row);
  std::string text;
  // nlohmann's dump throws on a string that is not valid UTF-8, so the row has to encode such
  // bytes before they reach the JSON. PathText::fromJson then gives back the exact bytes, which a
  // client needs to name the file again.
  ASSERT_NO_THROW(text = row->toJSONObject().dump());
  auto json = nlohmann::json::parse(text);
  EXPECT_EQ(PathText::fromJson(json["path"].get<std::string>()), row->path);
  EXPECT_EQ(PathText::fromJson(json["name"].get<std::string>()), row->name);
  EXPECT_EQ(PathText::fromJson(json["folderName"].get<std::string>()), row->folderName);
}

TEST(LibraryDatabase, ReconcileRenamesAndTombstones) {
  auto db = LibraryDatabase::temporary();
  db->reconcileFolders({{"A", "/a"}, {"B", "/b"}});
  db->insert({makeRow("/a/1", "1", 1, "A"), makeRow("/b/1", "1", 1, "B")});
  // Root /a is now listed twice and the last name wins, so its row counts under Y and none under
  // X. Root /b is no longer listed, so its row goes.
  db->reconcileFolders({{"X", "/a"}, {"Y", "/a"}});
  auto counts = db->folderCounts();
  EXPECT_EQ(counts, (std::map<std::string, int64_t>{{"Y", 1}}));
  // Rows like these can come from a scan that began under the old folder names. Neither B, which
  // was removed, nor A, which was renamed, may come back in the counts.
  db->insert({makeRow("/b/2", "2", 1, "B"), makeRow("/a/2", "2", 1, "A")});
  EXPECT_EQ(db->folderCounts(), (std::map<std::string, int64_t>{{"Y", 1}}));
}

// Both roots carry the same name, so the folder name cannot tell their rows apart; only the path
// can. The favourite shows that the nested row was kept, not deleted and added again by a scan.
TEST(LibraryDatabase, RemovingARootKeepsTheRowsOfARootNestedInIt) {
  struct Case {
    const char* name;
    std::function<void(LibraryDatabase&)> removeOuter;
  } cases[] = {
      {"removeFolder", [](LibraryDatabase& db) { db.removeFolder("/n"); }},
      {"reconcile without the outer root",
       [](LibraryDatabase& db) {
         db.reconcileFolders({{"Same", "/n/in"}});
       }},
  };
  for (const auto& c : cases) {
    auto db = LibraryDatabase::temporary();
    db->reconcileFolders({{"Same", "/n"}, {"Same", "/n/in"}});
    db->insert({makeRow("/n/a.wav", "a", 1, "Same"), makeRow("/n/in/b.wav", "b", 1, "Same")});
    db->setFavorite("/n/in/b.wav", true);
    c.removeOuter(*db);
    EXPECT_FALSE(db->row("/n/a.wav")) << c.name;
    auto kept = db->row("/n/in/b.wav");
    ASSERT_TRUE(kept) << c.name;
    EXPECT_TRUE(kept->favorite) << c.name;
  }
}

TEST(LibraryDatabase, CachesFollowModificationTimes) {
  auto db = LibraryDatabase::temporary();
  auto row = makeRow("/a/x.wav", "x", 1);
  row.modifiedAt = 100;
  db->insert({row});
  db->storeLevels("/a/x.wav", 100, -3, -12);
  // Stored and current times match when they differ by less than half a second: 100.4 still counts
  // as 100, 100.5 does not. A changed file thus never gets its old levels, while small rounding
  // between time formats is forgiven.
  EXPECT_TRUE(db->cachedLevels("/a/x.wav", 100.4));
  EXPECT_FALSE(db->cachedLevels("/a/x.wav", 100.5));

  std::vector<uint8_t> fingerprint(128, 0);
  db->storeSimilarity("/a/x.wav", 100, fingerprint);
  EXPECT_EQ(db->allSimilarityVectors().size(), 1u);
  // With a fingerprint for its current time, the row is no longer waiting; the insert with time
  // 200 below puts it back in that list.
  EXPECT_TRUE(db->pathsAwaitingSimilarity(10, {}).empty());
  row.modifiedAt = 200;  // the file changed: its fingerprint is stale
  db->insert({row});
  EXPECT_TRUE(db->allSimilarityVectors().empty());
  EXPECT_FALSE(db->similarityVector("/a/x.wav"));
  EXPECT_EQ(db->pathsAwaitingSimilarity(10, {}).size(), 1u);
  // The time is right but the length is not: 64 bytes instead of the 128 accepted above, so
  // nothing is returned for it.
  db->storeSimilarity("/a/x.wav", 200, std::vector<uint8_t>(64, 0));
  EXPECT_FALSE(db->similarityVector("/a/x.wav"));
}

// atFile still returns an object when the file cannot be opened, and callers may go on using it:
// writes report false, and reads come back empty.
TEST(LibraryDatabase, FailedOpenGivesEmptyAnswers) {
  auto db = LibraryDatabase::atFile("/nonexistent-folder/x/library.sqlite");
  EXPECT_FALSE(db->isOpen());
  EXPECT_FALSE(db->insert({makeRow("/a", "a", 1)}));
  EXPECT_TRUE(db->folders().empty());
  EXPECT_EQ(db->count(LibraryDatabase::Query{}, 10).value, 0);
}

TEST(LibraryDatabase, BusyDatabaseRollsBackAndReports) {
  TempFolder folder;
  std::string file = folder.file("busy.sqlite");
  auto db = LibraryDatabase::atFile(file);
  ASSERT_TRUE(db->isOpen());  // after the upkeep steps its opening queued
  auto other = SqliteDb::open(file);
  // With no wait of its own, this connection would fail at once if the library still held the
  // lock. BEGIN IMMEDIATE then takes the write lock without writing anything, which blocks the
  // library's insert for certain.
  other->setBusyTimeout(0);
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE;"));
  // The write waits out the busy time-out, then fails as a whole instead of half-writing.
  EXPECT_FALSE(db->insert({makeRow("/a/1", "1", 1), makeRow("/a/2", "2", 1)}));
  ASSERT_TRUE(other->exec("ROLLBACK;"));
  EXPECT_FALSE(db->row("/a/1"));
  // The same database accepts the write once the lock is gone, so the failed one left no open
  // transaction behind.
  EXPECT_TRUE(db->insert({makeRow("/a/1", "1", 1)}));
}

namespace {

// SQLite's NOCASE: ASCII letters folded, every other byte compared as it is.
std::string asciiFolded(std::string text) {
  // Folding down instead of up affects the order: "_" (95) comes before "a" (97) but after "Z"
  // (90), so "_x" leads the letters only this way. The bytes of "Ü" and "ü" are not touched, which
  // keeps "Über" and "über" two different names.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

}  // namespace

// Every order of the page is total: the sort column, then the name without ASCII case, then the
// path. Many ties in each column (and names equal but for case) make the tie-breaks decide.
TEST(LibraryDatabase, PagesFollowEachOrderToTheLastTieBreak) {
  TempFolder folder;
  auto db = LibraryDatabase::atFile(folder.file("lib.sqlite"));
  const char* const names[] = {"kick", "Kick", "KICK", "snare", "Über", "über", "a", "B", "é", "_x"};
  const char* const formats[] = {"WAV", "AIFF", "MP3"};
  // A fixed seed makes a failure repeatable. The order in which makeRow's arguments draw their
  // numbers is up to the compiler, but the expected order is worked out from the rows themselves,
  // so that does not matter.
  std::mt19937 g(5);
  std::vector<LibraryDatabase::Row> rows;
  for (int i = 0; i < 600; ++i) {
    // The loop index in the path keeps all 600 unique even when the random part repeats; the path
    // could not settle the last ties otherwise.
    auto row = makeRow("/lib/" + std::to_string(g() % 1000) + "-" + std::to_string(i) + ".wav", names[g() % 10],
                       double(g() % 4));
    row.sizeBytes = int64_t(g() % 5);
    row.sampleRate = g() % 2 ? 44100 : 48000;
    row.format = formats[g() % 3];
    row.modifiedAt = double(g() % 6);
    rows.push_back(row);
  }
  ASSERT_TRUE(db->insert(rows));
  using Key = std::function<std::tuple<double, std::string>(const LibraryDatabase::Row&)>;
  // The key always has both parts and leaves the unused one constant. For "name" both are
  // constant, so every pair falls through to the name and path comparison.
  struct Case {
    const char* sortKey;
    Key key;  // the sort column as a number or a text
  } cases[] = {
      {"name",
       [](const auto&) {
         return std::tuple<double, std::string>{0, ""};
       }},
      {"duration",
       [](const auto& r) {
         return std::tuple<double, std::string>{r.duration, ""};
       }},
      {"size",
       [](const auto& r) {
         return std::tuple<double, std::string>{double(r.sizeBytes), ""};
       }},
      {"sample",
       [](const auto& r) {
         return std::tuple<double, std::string>{r.sampleRate, ""};
       }},
      {"format",
       [](const auto& r) {
         return std::tuple<double, std::string>{0, r.format};
       }},
      {"date",
       [](const auto& r) {
         return std::tuple<double, std::string>{r.modifiedAt, ""};
       }},
  };
  for (const auto& c : cases)
    for (bool ascending : {true, false}) {
      SCOPED_TRACE(std::string(c.sortKey) + (ascending ? " ascending" : " descending"));
      auto expected = rows;
      const bool byName = std::string(c.sortKey) == "name";
      std::sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
        auto ka = c.key(a), kb = c.key(b);
        // Descending turns only the sort column around. Among rows of duration 3, "a" still comes
        // before "kick".
        if (ka != kb) return ascending ? ka < kb : kb < ka;
        auto la = std::make_tuple(asciiFolded(a.name), a.path), lb = std::make_tuple(asciiFolded(b.name), b.path);
        // For the name order the name is the sort column itself, and there the path turns around
        // with it, so the descending list is the exact reverse of the ascending one.
        return byName && !ascending ? lb < la : la < lb;
      });
      // Offset 77 starts in the middle of a group of ties, and 590 leaves only 10 of the 600 rows,
      // so that page must come back short.
      for (int64_t offset : {0, 77, 590}) {
        LibraryDatabase::Query query;
        query.sortKey = c.sortKey;
        query.ascending = ascending;
        query.offset = offset;
        query.limit = 100;
        auto page = db->page(query);
        ASSERT_EQ(page.size(), std::min<size_t>(100, rows.size() - size_t(offset)));
        for (size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i].path, expected[size_t(offset) + i].path) << i;
      }
    }
}

// A database made with the narrow sort indexes of an earlier version opens with the full ones
// and keeps its rows and order.
TEST(LibraryDatabase, NarrowSortIndexesOfEarlierVersionsAreReplaced) {
  TempFolder folder;
  std::string file = folder.file("lib.sqlite");
  {
    auto db = LibraryDatabase::atFile(file);
    ASSERT_TRUE(db->insert({makeRow("/a/2.wav", "b", 1), makeRow("/a/1.wav", "B", 2), makeRow("/a/3.wav", "a", 1)}));
  }
  // Takes the closed file back to the narrower indexes, which stop at the name or hold only
  // name_lower. The next opening has to notice them by itself, since the rows and the version are
  // untouched.
  execAll(file,
          {"DROP INDEX idx_files_name_lower2;", "DROP INDEX idx_files_name_path;", "DROP INDEX idx_files_duration2;",
           "DROP INDEX idx_files_size2;", "DROP INDEX idx_files_sample2;", "DROP INDEX idx_files_format2;",
           "DROP INDEX idx_files_modified2;", "CREATE INDEX idx_files_name_lower3 ON files(name_lower);",
           "CREATE INDEX idx_files_name3 ON files(name COLLATE NOCASE, path);",
           "CREATE INDEX idx_files_duration3 ON files(duration, name COLLATE NOCASE);",
           "CREATE INDEX idx_files_size3 ON files(size_bytes, name COLLATE NOCASE);",
           "CREATE INDEX idx_files_sample3 ON files(sample_rate, name COLLATE NOCASE);",
           "CREATE INDEX idx_files_format3 ON files(format, name COLLATE NOCASE);",
           "CREATE INDEX idx_files_modified3 ON files(modified_at, name COLLATE NOCASE);"});
  auto indexes = [&] {
    std::set<std::string> names;
    auto db = SqliteDb::open(file);
    // The indexes SQLite makes for a primary key have no SQL text, so this leaves only those made
    // by a CREATE INDEX statement.
    auto statement = db->prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL;");
    while (statement->step() == SqliteStatement::Step::row) names.insert(statement->text(0));
    return names;
  };
  EXPECT_TRUE(indexes().count("idx_files_name3"));
  auto db = LibraryDatabase::atFile(file);
  LibraryDatabase::Query byDuration;
  byDuration.sortKey = "duration";
  std::vector<std::string> paths;
  for (const auto& row : db->page(byDuration)) paths.push_back(row.path);
  // Two rows share duration 1 and go by name, "a" before "b"; the row with duration 2 comes last.
  EXPECT_EQ(paths, (std::vector<std::string>{"/a/3.wav", "/a/2.wav", "/a/1.wav"}));
  // The whole set is compared, so a narrow index left beside its replacement fails as well as a
  // missing one.
  EXPECT_EQ(indexes(), (std::set<std::string>{"idx_files_folder", "idx_files_pending2", "idx_files_name_lower2",
                                              "idx_files_name_path", "idx_files_duration2", "idx_files_size2",
                                              "idx_files_sample2", "idx_files_format2", "idx_files_modified2"}));
}

// Every list order walks its own index: an ascending list and the name order never sort, and a
// descending one sorts only the tie-breaks among rows of one key. The plan does not depend on
// the number of rows (the library is never analysed), so a few rows show it.
TEST(LibraryDatabase, EveryListOrderPagesByItsIndex) {
  TempFolder folder;
  std::string file = folder.file("lib.sqlite");
  auto db = LibraryDatabase::atFile(file);
  ASSERT_TRUE(db->insert({makeRow("/a/2.wav", "b", 1), makeRow("/a/1.wav", "B", 2)}));
  auto reader = SqliteDb::open(file);
  const std::pair<const char*, const char*> orders[] = {
      {"name", "idx_files_name_path"}, {"duration", "idx_files_duration2"}, {"size", "idx_files_size2"},
      {"sample", "idx_files_sample2"}, {"format", "idx_files_format2"},     {"date", "idx_files_modified2"},
  };
  for (const auto& [key, index] : orders)
    for (bool ascending : {true, false}) {
      LibraryDatabase::Query query;
      query.sortKey = key;
      query.ascending = ascending;
      SCOPED_TRACE(std::string(key) + (ascending ? " ascending" : " descending"));
      // EXPLAIN QUERY PLAN describes the query without running it, so an offset far beyond the two
      // rows is fine. The order clause comes from LibrarySql, which keeps the plan tied to the
      // library's own ordering. Column 3 holds the readable description of each step.
      auto statement = reader->prepare("EXPLAIN QUERY PLAN SELECT * FROM files" + LibrarySql::orderClause(query) +
                                       " LIMIT 100 OFFSET 100000;");
      ASSERT_TRUE(statement);
      std::string plan;
      while (statement->step() == SqliteStatement::Step::row) plan += statement->text(3) + "\n";
      // The line break after the index name makes the match cover the whole name; a longer name
      // with the same beginning would not pass.
      EXPECT_NE(plan.find(std::string("SCAN files USING INDEX ") + index + "\n"), std::string::npos) << plan;
      // An index can be read backwards, but that turns all its columns around. Descending by name
      // wants just that. Descending by duration wants its names ascending, so rows of equal
      // duration have to be sorted again.
      const bool sortsTies = !ascending && std::string(key) != "name";
      EXPECT_EQ(plan.find("TEMP B-TREE") == std::string::npos, !sortsTies) << plan;
      if (sortsTies) {
        // RIGHT means that SQLite sorts only the trailing ORDER BY terms, within one key at a
        // time; a sort of the full list would be named differently.
        EXPECT_NE(plan.find("TEMP B-TREE FOR RIGHT"), std::string::npos) << plan;
      }
    }
}

// An empty library's first fill goes without the order indexes and builds them when the last
// fill ends; lists work all along and come out the same. A library with rows keeps them.
TEST(LibraryDatabase, AFirstFillBuildsTheOrderIndexesWhenTheLastFillEnds) {
  TempFolder folder;
  std::string file = folder.file("lib.sqlite");
  auto db = LibraryDatabase::atFile(file);
  auto hasNameIndex = [&] {
    auto other = SqliteDb::open(file);
    auto statement = other->prepare("SELECT 1 FROM sqlite_master WHERE name = 'idx_files_name_path';");
    return statement->step() == SqliteStatement::Step::row;
  };
  std::vector<LibraryDatabase::Row> rows;
  // Two of three rows are "take" and share 97 numbers, so about 165 rows have the same name. The
  // comparison of the lists below therefore covers ties too, not only distinct names.
  for (int i = 0; i < 24000; ++i)
    rows.push_back(makeRow("/a/" + std::to_string(i) + ".wav", (i % 3 ? "take " : "loop ") + std::to_string(i % 97),
                           double(i % 5)));
  LibraryDatabase::Query search;
  search.search = "take";
  auto listed = [&] {
    std::optional<LibraryDatabase::Listing> listing;
    db->listing(search, 10000, [&](LibraryDatabase::Listing l) { listing = std::move(l); });
    EXPECT_TRUE(MainQueue::runUntil([&] { return listing.has_value(); }, 10));
    std::vector<std::string> paths;
    EXPECT_EQ(listing->outcome, LibraryDatabase::Listing::Outcome::done);
    for (const auto& row : listing->rows) paths.push_back(row.path);
    return paths;
  };

  // Fills nest, as when several folders are scanned at once: after two begins, the first end must
  // leave the indexes out and only the second may build them.
  ASSERT_TRUE(db->beginFirstFill());
  ASSERT_TRUE(db->beginFirstFill());
  EXPECT_FALSE(hasNameIndex());
  ASSERT_TRUE(db->insert(rows));
  auto during = listed();
  // 16000 rows match, but the query sets no limit, so one page of 200 comes back.
  EXPECT_EQ(during.size(), 200u);
  db->endFirstFill();
  EXPECT_FALSE(hasNameIndex());
  db->endFirstFill();
  EXPECT_TRUE(hasNameIndex());
  EXPECT_EQ(listed(), during);
  // The library has rows now, so a first fill is refused and the indexes stay where they are.
  EXPECT_FALSE(db->beginFirstFill());
  EXPECT_TRUE(hasNameIndex());
}

// FTS5's own merging ran inside whichever write crossed its threshold and held it for as long as
// that write had added; the library merges between writes instead, a few pages at a time. The
// index stays whole through inserts, renames and deletions.
TEST(LibraryDatabase, FullTextIndexIsMergedBetweenWrites) {
  TempFolder folder;
  std::string file = folder.file("lib.sqlite");
  // Opened and closed at once, just to have a file with its tables to change.
  LibraryDatabase::atFile(file).reset();
  // An index made while FTS5 merged by itself has that turned off when opened.
  execAll(file, {"INSERT INTO files_fts(files_fts, rank) VALUES('automerge', 4);"});
  auto db = LibraryDatabase::atFile(file);
  auto other = SqliteDb::open(file);
  auto single = [&](const std::string& sql) { return firstInteger(*other, sql); };
  EXPECT_EQ(single("SELECT v FROM files_fts_config WHERE k = 'automerge';"), 0);

  // Every write adds a segment: without merging a level fills up to FTS5's crisis merge at 16.
  auto segments = [&] { return single("SELECT COUNT(DISTINCT segid) FROM files_fts_idx;"); };
  // The highest number of segments seen after any round, so a build-up that is merged away later
  // still counts.
  int64_t most = 0;
  for (int i = 0; i < 60; ++i) {
    const std::string path = "/a/" + std::to_string(i);
    ASSERT_TRUE(db->insert({makeRow(path, "take " + std::to_string(i) + (i % 2 ? " kick" : " snare"), 1)}));
    if (i % 3 == 0) {
      ASSERT_TRUE(db->setDescription(path, "dusty tape"));
    }
    // Deletes every fifth row from 2 on (2, 7, 12 up to 57), two rounds after it was added, so
    // removals meet entries that may have been merged already.
    if (i % 5 == 4) {
      ASSERT_TRUE(db->deletePaths({"/a/" + std::to_string(i - 2)}));
    }
    EXPECT_TRUE(db->isOpen());  // after the merge step the last write queued
    most = std::max(most, segments());
  }
  EXPECT_LE(most, 8);
  // With rank 1, FTS5 also compares the index with the rows of the table it covers, so a missed
  // rename or deletion fails here.
  EXPECT_TRUE(other->exec("INSERT INTO files_fts(files_fts, rank) VALUES('integrity-check', 1);"));
  // 60 rows make 30 kicks and 30 snares, and the 12 deletions take 6 from each. Of the 20 rows
  // described as "dusty tape", 12, 27, 42 and 57 are deleted, which leaves 16. Row 17 is among the
  // deleted, row 18 is not.
  struct Case {
    const char* search;
    int64_t count;
  } cases[] = {{"kick", 24}, {"snare", 24}, {"dusty", 16}, {"take 18", 1}, {"take 17", 0}};
  for (const auto& c : cases) {
    LibraryDatabase::Query query;
    query.search = c.search;
    EXPECT_EQ(db->count(query, 100).value, c.count) << c.search;
  }
}

// An opening whose search texts are still read holds back only the merge of what earlier writes
// left: writes meanwhile are merged, however long the texts take.
TEST(LibraryDatabase, WritesAreMergedWhileTheOpeningHoldsItsOwnMerge) {
  TempFolder folder;
  std::string file = folder.file("lib.sqlite");
  LibraryDatabase::atFile(file).reset();
  LibraryConnection connection(file, nullptr, true);  // nothing lets go of the opening's hold
  auto other = SqliteDb::open(file);
  int64_t most = 0;
  for (int i = 0; i < 40; ++i) {
    // The write and the request for the index step run as one piece on the connection's queue. The
    // step cannot start until this block has returned, so it finds the row committed.
    ASSERT_TRUE(connection.onQueue([&] {
      connection.fullTextFill().schedule();  // queued behind the write, as an insert's is
      return connection.transaction([&] {
        const std::string n = std::to_string(i);
        return connection.exec(
            "INSERT INTO files (path, folder_name, name, name_lower, format, size_bytes, duration, sample_rate, "
            "bit_depth, channels, modified_at, description) VALUES ('/a/" +
            n + "', 'F', 'take " + n + "', 'take " + n + "', 'WAV', 1, 1, 44100, 24, 2, 0, '');");
      });
    }));
    // The trigrams follow in steps: wait until this row's are in before counting.
    ASSERT_TRUE(
        MainQueue::runUntil([&] { return firstInteger(*other, "SELECT upto FROM files_fts_upto;") >= i + 1; }, 10));
    // Counted after each row, as in the test above and against the same bound; waiting first for
    // the row's trigrams keeps the count from missing its segment.
    most = std::max(most, firstInteger(*other, "SELECT COUNT(DISTINCT segid) FROM files_fts_idx;"));
  }
  EXPECT_LE(most, 8);
}

// New rows are listed and found at once; their trigrams follow in steps behind them. Until then
// a search tests its words row by row, and renaming or deleting a row the index lacks leaves the
// index alone.
TEST(LibraryDatabase, RowsAreFoundBeforeTheFullTextIndexTakesThemIn) {
  TempFolder folder;
  std::string file = folder.file("lib.sqlite");
  auto db = LibraryDatabase::atFile(file);
  auto other = SqliteDb::open(file);
  auto single = [&](const std::string& sql) { return firstInteger(*other, sql); };
  auto indexed = [&] { return single("SELECT upto FROM files_fts_upto;"); };
  // count and listing are separate calls that may reach the index in different ways, so each
  // search below goes through both.
  auto count = [&](const std::string& search) {
    LibraryDatabase::Query query;
    query.search = search;
    return db->count(query, 1000).value;
  };
  auto listed = [&](const std::string& search) {
    LibraryDatabase::Query query;
    query.search = search;
    std::optional<LibraryDatabase::Listing> listing;
    db->listing(query, 1000, [&](LibraryDatabase::Listing l) { listing = std::move(l); });
    EXPECT_TRUE(MainQueue::runUntil([&] { return listing.has_value(); }, 10));
    return listing ? listing->count.value : -1;
  };
  // Of 150 kicks, 297 and 299 are deleted, which leaves 148. One of 150 snares is renamed, which
  // leaves 149. Of the 100 dusty rows only 297 goes. The numbers hold whether or not the index has
  // the rows, so one table serves both checks.
  struct Case {
    const char* search;
    int64_t count;
  } cases[] = {{"kick", 148}, {"snare", 149}, {"dusty", 99}, {"take 170", 1}, {"renamed", 1}, {"gone", 0}};
  auto checkSearches = [&](const char* when) {
    for (const auto& c : cases) {
      EXPECT_EQ(count(c.search), c.count) << when << " " << c.search;
      EXPECT_EQ(listed(c.search), c.count) << when << " " << c.search;
    }
    LibraryDatabase::Query kicks;
    kicks.search = "kick";
    // Names compare as text, so 56 kicks starting with 1 (1, 11 to 19, 101 to 199) and 53 starting
    // with 2 (21 to 29, 201 to 295) come first, 109 in all. "take 31 kick" follows, because a
    // blank sorts before a digit.
    EXPECT_EQ(db->rank("/a/3", kicks), 109) << when;  // "take 3 kick" after those of 1 and 1xx
  };

  // While the first fill is open, the index takes in no rows, so the checks before it catches up
  // have a steady state to look at.
  ASSERT_TRUE(db->beginFirstFill());
  std::vector<LibraryDatabase::Row> rows;
  for (int i = 0; i < 300; ++i) {
    rows.push_back(makeRow("/a/" + std::to_string(i), "take " + std::to_string(i) + (i % 2 ? " kick" : " snare"), 1));
    if (i % 3 == 0) rows.back().description = "dusty tape";
  }
  ASSERT_TRUE(db->insert(rows));
  // Rows the index lacks are renamed and deleted.
  ASSERT_TRUE(db->insert({makeRow("/a/298", "renamed", 1)}));
  // Removing entries the index never had would damage an FTS5 table whose text is kept elsewhere,
  // so the library has to know which rows are in; the integrity check further down would show a
  // mistake.
  ASSERT_TRUE(db->deletePaths({"/a/299", "/a/297"}));
  EXPECT_EQ(indexed(), 0);
  checkSearches("before the index has the rows");

  auto last = [&] { return single("SELECT max(rowid) FROM files;"); };
  db->endFirstFill();
  // Each isOpen call waits behind the index step queued before it, so every round lets the work
  // advance. The limit of 100 turns a stalled index into a failure on the next line instead of an
  // endless loop.
  for (int i = 0; i < 100 && indexed() < last(); ++i) EXPECT_TRUE(db->isOpen());
  EXPECT_EQ(indexed(), last());
  EXPECT_TRUE(other->exec("INSERT INTO files_fts(files_fts, rank) VALUES('integrity-check', 1);"));
  checkSearches("once it has them");

  // Emptied, the library fills its index again from the first row.
  ASSERT_TRUE(db->removeAll());
  // The mark must go back with the rows. In an empty table rowids can start low again, and new
  // rows below an old mark would be taken for indexed and never added.
  EXPECT_EQ(indexed(), 0);
  ASSERT_TRUE(db->insert({makeRow("/b/1", "gone again", 1)}));
  // Counted before and after the index has the row: the answer is 1 both times, first from testing
  // the row itself, then from its trigrams.
  EXPECT_EQ(count("gone"), 1);
  for (int i = 0; i < 100 && indexed() < last(); ++i) EXPECT_TRUE(db->isOpen());
  EXPECT_EQ(indexed(), last());
  EXPECT_TRUE(other->exec("INSERT INTO files_fts(files_fts, rank) VALUES('integrity-check', 1);"));
  EXPECT_EQ(count("gone"), 1);
}
