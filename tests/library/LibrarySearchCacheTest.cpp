// The search texts follow the connection's writes row by row: after every kind of write they
// answer what SQLite answers, in the same order, without being read again.
#include "library/LibraryConnection.h"
#include "library/LibrarySearchCache.h"
#include "library/NameOrder.h"
#include "platform/files/FileIO.h"
#include "platform/formats/SqliteDb.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string insertSql(const std::string& path, const std::string& name, const std::string& description = "") {
  auto quoted = [](const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  };
  return "INSERT INTO files (path, folder_name, name, name_lower, format, size_bytes, duration, sample_rate, "
         "bit_depth, channels, modified_at, description) VALUES (" +
         quoted(path) + ", 'F', " + quoted(name) + ", lower(" + quoted(name) + "), 'WAV', 1, 1, 44100, 24, 2, 0, " +
         quoted(description) +
         ") ON CONFLICT(path) DO UPDATE SET name = excluded.name, name_lower = "
         "excluded.name_lower;";
}

// Rowids of the rows holding every word, in the name order, as the texts answer and as SQLite
// does; those in `skip` (rows under `offline`) left out.
std::vector<int64_t> fromTexts(const LibrarySearchText& texts, const std::vector<std::string>& words,
                               const LibrarySearchText::LeftOut* skip = nullptr) {
  std::vector<int64_t> rowids;
  for (uint32_t position : texts.matches(words, SIZE_MAX, skip).value_or(std::vector<uint32_t>{}))
    rowids.push_back(texts.rowid(position));
  return rowids;
}

std::vector<int64_t> fromSqlite(SqliteDb& db, const std::vector<std::string>& words, const char* offline = nullptr) {
  std::string sql = "SELECT rowid FROM files WHERE 1";
  if (offline) sql += std::string(" AND substr(path, 1, length('") + offline + "')) != '" + offline + "'";
  for (size_t i = 0; i < words.size(); ++i) sql += " AND (name_lower LIKE ? OR lower(description) LIKE ?)";
  auto statement = db.prepare(sql + " ORDER BY " + NameOrder::terms(true) + ";");
  std::vector<int64_t> rowids;
  if (!statement) return rowids;
  int at = 1;
  for (const auto& word : words) {
    statement->bindText(at++, "%" + word + "%");
    statement->bindText(at++, "%" + word + "%");
  }
  while (statement->step() == SqliteStatement::Step::row) rowids.push_back(statement->int64(0));
  return rowids;
}

// Waits on the test's thread (the queue stays free) until the texts are ready.
const LibrarySearchText* ready(LibraryConnection& connection, LibrarySearchCache& cache, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (auto* texts = connection.onQueue([&] { return cache.current(); })) return texts;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

}  // namespace

TEST(LibrarySearchCache, TextsFollowEveryKindOfWrite) {
  TempFolder folder;
  LibraryConnection connection(folder.file("library.sqlite"));
  auto exec = [&](const std::string& sql) { return connection.onQueue([&] { return connection.exec(sql); }); };
  // Names equal but for case sort by path; descriptions are searched as well.
  for (const auto& [path, name, description] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"/f/1", "Kick 1.wav", ""},
                                                                      {"/f/2", "kick 1.wav", "zq room"},
                                                                      {"/f/3", "Snare.wav", ""},
                                                                      {"/f/4", "Über Pad.wav", "warm"},
                                                                      {"/f/a/5", "Hat.wav", "closed zq"},
                                                                      {"/f/a/6", "Kick 1.wav", ""},
                                                                      {"/f/7", "Tom.wav", "café"}}) {
    ASSERT_TRUE(exec(insertSql(path, name, description)));
  }
  LibrarySearchCache cache(connection);
  ASSERT_TRUE(ready(connection, cache, 10));

  const struct {
    const char* write;
    std::function<bool()> run;
    int reads;  // full reads the cache has made by then
  } steps[] = {
      {"insert", [&] { return exec(insertSql("/f/0", "KICK 1.wav") + insertSql("/f/8", "Zq Tail.wav", "kick")); }, 1},
      {"rename", [&] { return exec(insertSql("/f/3", "Snare Kick.wav")); }, 1},
      {"move", [&] { return exec("UPDATE files SET path = '/f/9' || substr(path, 5) WHERE path >= '/f/a/';"); }, 1},
      {"description", [&] { return exec("UPDATE files SET description = 'kick zq' WHERE path = '/f/7';"); }, 1},
      {"metadata", [&] { return exec("UPDATE files SET duration = 2, meta_state = 1;"); }, 1},
      {"delete", [&] { return exec("DELETE FROM files WHERE path IN ('/f/1', '/f/8');"); }, 1},
      {"rolled back", [&] { return exec("BEGIN; DELETE FROM files WHERE path = '/f/2'; ROLLBACK;"); }, 1},
      {"clear rolled back",
       [&] {
         return !connection.onQueue([&] { return connection.transaction([&] { return !connection.clearFiles(); }); });
       },
       2},
      {"clear",
       [&] {
         return connection.onQueue([&] { return connection.transaction([&] { return connection.clearFiles(); }); });
       },
       2},
      {"insert after clear", [&] { return exec(insertSql("/f/1", "Kick Zq.wav") + insertSql("/f/2", "kick 2.wav")); },
       2},
  };
  const std::vector<std::vector<std::string>> keys = {{"k"},    {"ki"},  {"kick"}, {"kick", "1"}, {"zq"},
                                                      {"über"}, {"caf"}, {".wav"}, {"x"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.write);
    ASSERT_TRUE(step.run());
    // A clear that was rolled back leaves rows the texts cannot account for: they are read again.
    const LibrarySearchText* texts = ready(connection, cache, 2 * LibrarySearchCache::settleSeconds + 5);
    ASSERT_TRUE(texts);
    EXPECT_EQ(cache.readsStarted(), step.reads);
    connection.onQueue([&] {
      for (const auto& words : keys)
        EXPECT_EQ(fromTexts(*texts, words), fromSqlite(*connection.db(), words)) << words[0];
      // A folder offline: its rows are left out of the matches and of the counts the texts keep.
      std::vector<int64_t> under;
      auto statement = connection.db()->prepare("SELECT rowid FROM files WHERE substr(path, 1, 5) = '/f/a/';");
      while (statement && statement->step() == SqliteStatement::Step::row) under.push_back(statement->int64(0));
      const auto skip = texts->leftOut(under);
      ASSERT_TRUE(skip);
      // The folders the texts keep follow the rows as well.
      const auto underFolder = texts->leftOutUnder({"/f/a/"});
      ASSERT_TRUE(underFolder);
      EXPECT_EQ(underFolder->rows, skip->rows);
      for (const auto& words : keys) {
        const auto expected = fromSqlite(*connection.db(), words, "/f/a/");
        EXPECT_EQ(fromTexts(*texts, words, &*skip), expected) << words[0];
        if (auto count = texts->rowsHolding(words[0], &*skip); words.size() == 1 && count) {
          EXPECT_EQ(*count, expected.size()) << words[0];
        }
      }
    });
  }
}

// A word is found wherever it lies in a row's text, up to the texts' last bytes, and a place that
// holds only some of its bytes is passed over; in a big library's texts, in the name order.
TEST(LibrarySearchCache, AWordIsFoundAtEveryPlaceInTheTexts) {
  TempFolder folder;
  LibraryConnection connection(folder.file("library.sqlite"));
  const std::vector<std::string> words = {"q", "zq", "kzq", "kixzq"};
  std::string sql;
  int n = 0;
  for (const auto& word : words) {
    for (size_t before = 0; before < 40; ++before) {
      const std::string pad(before, 'a');
      sql += insertSql("/w/" + std::to_string(n++), "m" + pad + word + pad + ".wav");
      // The word's first and last bytes where it would lie, the rest not.
      std::string near = word;
      if (near.size() > 2) near[1] = 'y';
      sql += insertSql("/n/" + std::to_string(n++), "m" + pad + near + ".wav", pad + word.substr(1));
    }
    // Last in the name order: the word at the very end of the texts.
    sql += insertSql("/z/" + std::to_string(n++), "zzz" + word);
  }
  // Texts of several megabytes are scanned in parts, on several threads.
  const std::string padding(400, 'p');
  for (int i = 0; i < 8000; ++i) {
    sql += insertSql("/b/" + std::to_string(i), "b" + std::to_string((i * 7919) % 8000) + padding +
                                                    (i % 3 == 0 ? "kzq" : "") + (i % 1000 == 0 ? "kixzq" : ""));
  }
  ASSERT_TRUE(connection.onQueue([&] { return connection.exec("BEGIN;" + sql + "COMMIT;"); }));
  LibrarySearchCache cache(connection);
  const LibrarySearchText* texts = ready(connection, cache, 10);
  ASSERT_TRUE(texts);
  connection.onQueue([&] {
    for (const auto& word : words) {
      const auto expected = fromSqlite(*connection.db(), {word});
      EXPECT_EQ(fromTexts(*texts, {word}), expected) << word;
      // A limit stops the scan at any of them.
      for (size_t limit : {size_t(1), size_t(17), expected.size() / 2, expected.size() - 1}) {
        const auto first = texts->matches({word}, limit);
        ASSERT_TRUE(first) << word;
        ASSERT_EQ(first->size(), limit) << word;
        for (size_t i = 0; i < limit; ++i) EXPECT_EQ(texts->rowid((*first)[i]), expected[i]) << word << " " << i;
      }
    }
  });
}

// A big folder offline (10,000 folders under it, half the rows): its folders and the rows it leaves out
// holding each word are looked at in parts, side by side; the parts' counts add up to what SQLite
// counts, whatever folder or row a part starts at.
TEST(LibrarySearchCache, CountsLeftOutByABigFolderAreWhatSqliteCounts) {
  TempFolder folder;
  LibraryConnection connection(folder.file("library.sqlite"));
  ASSERT_TRUE(connection.onQueue([&] {
    return connection.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO files (path, folder_name, name, name_lower, format, size_bytes, duration, sample_rate, "
        "bit_depth, channels, modified_at, description) "
        "SELECT '/f/' || (CASE WHEN i % 2 = 0 THEN 'a/' || i || '/' ELSE '' END) || i, 'F', n2, lower(n2), "
        "'WAV', 1, 1, 44100, "
        "24, 2, 0, CASE WHEN i % 5 = 0 THEN 'Zq ' || i ELSE '' END "
        "FROM (SELECT i, (CASE i % 4 WHEN 0 THEN 'Kick ' WHEN 1 THEN 'Snare ' ELSE 'Hat ' END) || i || '.wav' AS n2 "
        "FROM n);");
  }));
  LibrarySearchCache cache(connection);
  const LibrarySearchText* texts = ready(connection, cache, 30);
  ASSERT_TRUE(texts);
  connection.onQueue([&] {
    const auto skip = texts->leftOutUnder({"/f/a/"});
    ASSERT_TRUE(skip);
    for (const char* word : {"k", "ki", "zq", "q", "7", "99", "x"}) {
      const auto count = texts->rowsHolding(word, &*skip);
      ASSERT_TRUE(count) << word;
      EXPECT_EQ(*count, fromSqlite(*connection.db(), {word}, "/f/a/").size()) << word;
    }
    // Every piece's count made in one pass is the count made for that piece alone.
    const auto allAtOnce = texts->leftOutUnder({"/f/a/"});
    ASSERT_TRUE(allAtOnce);
    texts->countLeftOut(*allAtOnce);
    int differ = 0;
    for (int a = 1; a < 256; ++a) {
      for (int b = 0; b < 256; ++b) {
        std::string word(1, char(a));
        if (b) word += char(b);
        if (texts->rowsHolding(word, &*allAtOnce) != texts->rowsHolding(word, &*skip) && differ++ < 5)
          ADD_FAILURE() << "\"" << word << "\"";
      }
    }
    EXPECT_EQ(differ, 0);
    // Rows looked up together: those under the folder, a rowid the texts lack counting as kept.
    std::vector<int64_t> rowids = {-1, 0, 20001, int64_t(1) << 40};
    for (int64_t rowid = 1; rowid <= 20000; rowid += 3) rowids.push_back(rowid);
    int64_t under = 0;
    auto statement = connection.db()->prepare("SELECT rowid FROM files WHERE path >= '/f/a/' AND path < '/f/a0';");
    ASSERT_TRUE(statement);
    while (statement->step() == SqliteStatement::Step::row) under += statement->int64(0) % 3 == 1;
    ASSERT_GT(under, 0);
    EXPECT_EQ(texts->leftOutAmong(rowids.data(), rowids.size(), *skip), size_t(under));
    EXPECT_EQ(texts->leftOutAmong(rowids.data(), 4, *skip), 0u);
  });
}

// The rows a folder's range leaves out, found from the folders the texts keep (as read and as
// kept in a file): those the table's ranges leave out, whatever the paths hold.
// Kept texts whose checksum holds but whose rowids do not (a rowid twice) are refused, whether the
// rowids lie close enough to be placed in a table or far apart.
TEST(LibrarySearchCache, KeptTextsWithARowidTwiceAreRefused) {
  for (const int64_t far : {int64_t(2), int64_t(1) << 40}) {
    SCOPED_TRACE(far);
    TempFolder folder;
    LibraryConnection connection(folder.file("library.sqlite"));
    ASSERT_TRUE(connection.onQueue([&] {
      return connection.exec(insertSql("/f/1", "Kick.wav") + insertSql("/f/2", "Snare.wav") +
                             "UPDATE files SET rowid = " + std::to_string(far) + " WHERE path = '/f/2';");
    }));
    connection.onQueue([&] {
      LibrarySearchText read;
      ASSERT_TRUE(read.read(*connection.db(), [] { return false; }));
      const LibrarySearchText::Stamp stamp{"library", 7, far};
      std::string bytes = read.stored(stamp);
      EXPECT_TRUE(LibrarySearchText::fromStored(bytes, stamp));
      // The rowids in the name order (1, then the far one) made (1, 1), and sealed again.
      bytes.resize(bytes.size() - 8);
      const int64_t one = 1;
      std::string rowids(reinterpret_cast<const char*>(&one), 8);
      rowids.append(reinterpret_cast<const char*>(&far), 8);
      const size_t at = bytes.find(rowids);
      ASSERT_NE(at, std::string::npos);
      ASSERT_EQ(at, bytes.rfind(rowids));
      bytes.replace(at + 8, 8, reinterpret_cast<const char*>(&one), 8);
      const uint64_t sum = LibrarySearchText::storedChecksum(bytes);
      bytes.append(reinterpret_cast<const char*>(&sum), 8);
      EXPECT_FALSE(LibrarySearchText::fromStored(bytes, stamp));
    });
  }
}

TEST(LibrarySearchCache, KeptFoldersLeaveOutWhatTheRangesLeaveOut) {
  TempFolder folder;
  LibraryConnection connection(folder.file("library.sqlite"));
  auto exec = [&](const std::string& sql) { return connection.onQueue([&] { return connection.exec(sql); }); };
  std::string rows;
  for (const char* path : {"/f/a/1", "/f/a/b/2", "/f/a/b/c/3", "/f/ab/4", "/f/a", "/f/5", "/f/a0/6", "/g/7",
                           "no folder", "/", "/f/a/null", "/f/a/blob", "/f/a/nul"})
    rows += insertSql(path, std::string("Kick ") + path);
  ASSERT_TRUE(exec(rows + "UPDATE files SET path = NULL WHERE path = '/f/a/null';" +
                   "UPDATE files SET path = CAST(path AS BLOB) WHERE path = '/f/a/blob';" +
                   "UPDATE files SET path = '/f/a' || char(0) || '/x' WHERE path = '/f/a/nul';"));
  connection.onQueue([&] {
    SqliteDb& db = *connection.db();
    LibrarySearchText read;
    ASSERT_TRUE(read.read(db, [] { return false; }));
    const LibrarySearchText::Stamp stamp{"library", 1, 1000};
    const auto kept = LibrarySearchText::fromStored(read.stored(stamp), stamp);
    ASSERT_TRUE(kept);
    for (const std::vector<std::string>& folders :
         std::vector<std::vector<std::string>>{{"/f/a/"},
                                               {"/f/a/b/"},
                                               {"/f/"},
                                               {"/"},
                                               {"/f/a/", "/g/"},
                                               {"/nowhere/"},
                                               {"/f/a" + std::string(1, '\0') + "/"}}) {
      // A row stays where every "NOT (path >= folder AND path < ...)" holds; NULL leaves it out.
      std::string sql = "SELECT rowid FROM files WHERE coalesce(1";
      for (size_t i = 0; i < folders.size(); ++i) sql += " AND NOT (path >= ? AND path < ?)";
      auto statement = db.prepare(sql + ", 0) = 0;");
      ASSERT_TRUE(statement);
      int at = 1;
      for (const auto& f : folders) {
        statement->bindText(at++, f);
        statement->bindText(at++, f.substr(0, f.size() - 1) + "0");
      }
      std::vector<int64_t> leftOut;
      while (statement->step() == SqliteStatement::Step::row) leftOut.push_back(statement->int64(0));
      const auto expected = read.leftOut(leftOut);
      ASSERT_TRUE(expected);
      for (const LibrarySearchText* texts : {&read, kept.get()}) {
        const auto under = texts->leftOutUnder(folders);
        ASSERT_TRUE(under) << folders[0];
        EXPECT_EQ(under->rows, expected->rows) << folders[0] << " " << folders.size();
      }
    }
  });
}

// Searches typed while the texts are first read are answered without them; none of them stops or
// starts the read again.
TEST(LibrarySearchCache, SearchesDuringTheFirstReadLeaveIt) {
  TempFolder folder;
  LibraryConnection connection(folder.file("library.sqlite"));
  std::string rows = "BEGIN;";
  for (int i = 0; i < 40000; ++i) rows += insertSql("/f/" + std::to_string(i), "Take " + std::to_string(i) + ".wav");
  ASSERT_TRUE(connection.onQueue([&] { return connection.exec(rows + "COMMIT;"); }));
  LibrarySearchCache cache(connection);
  // Two searches back to back: the read the first starts is not over by the second, however
  // loaded the machine.
  int answeredWithout = connection.onQueue([&] { return int(!cache.current()) + int(!cache.current()); });
  const LibrarySearchText* texts = nullptr;
  for (int i = 0; i < 10000 && !texts; ++i) {
    texts = connection.onQueue([&] { return cache.current(); });
    answeredWithout += texts ? 0 : 1;
  }
  EXPECT_GT(answeredWithout, 1);
  texts = ready(connection, cache, 20);
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->rows(), 40000u);
  EXPECT_EQ(cache.readsStarted(), 1);
}

// A write of more rows than are applied one by one drops the texts; once the writes stand still
// they are read again on their own, so the first search after a scan need not walk the table.
TEST(LibrarySearchCache, TextsABigWriteDroppedComeBackWithoutASearch) {
  TempFolder folder;
  LibraryConnection connection(folder.file("library.sqlite"));
  ASSERT_TRUE(connection.onQueue([&] { return connection.exec(insertSql("/f/1", "Kick.wav")); }));
  LibrarySearchCache cache(connection);
  ASSERT_TRUE(ready(connection, cache, 20));
  const std::string many =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50001) INSERT INTO files (path, "
      "folder_name, name, name_lower, format, size_bytes, duration, sample_rate, bit_depth, channels, modified_at, "
      "description) SELECT '/g/' || i, 'F', 'Take ' || i || '.wav', 'take ' || i || '.wav', 'WAV', 1, 1, 44100, 24, "
      "2, 0, '' FROM n;";
  ASSERT_TRUE(connection.onQueue([&] { return connection.exec(many); }));
  // Only published texts are looked at: nothing here asks the queue for them.
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(LibrarySearchCache::settleSeconds + 60);
  std::shared_ptr<const LibrarySearchText> texts;
  while (std::chrono::steady_clock::now() < until) {
    texts = cache.published().texts;
    if (texts && texts->rows() == 50002u) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->rows(), 50002u);
  EXPECT_EQ(cache.readsStarted(), 2);
  connection.onQueue([&] {
    for (const std::vector<std::string>& words : {std::vector<std::string>{"take 4"}, {"kick"}})
      EXPECT_EQ(fromTexts(*texts, words), fromSqlite(*connection.db(), words)) << words[0];
  });
}

// A commit of the queue's that writes no file row (a full-text step, a favourite) moves the version
// that lists compare, but not the texts: they stay offered off the queue once it idles.
TEST(LibrarySearchCache, TextsStayOfferedAfterACommitOfNoFileRow) {
  TempFolder folder;
  LibraryConnection connection(folder.file("library.sqlite"));
  ASSERT_TRUE(connection.onQueue(
      [&] { return connection.exec(insertSql("/f/1", "Kick.wav")) && connection.exec("CREATE TABLE notes (x);"); }));
  LibrarySearchCache cache(connection);
  ASSERT_TRUE(ready(connection, cache, 20));
  auto offeredOnceIdle = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!connection.queue().idle() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return cache.published().texts;
  };
  ASSERT_TRUE(offeredOnceIdle());
  for (const char* write : {"INSERT INTO notes VALUES (1);", "INSERT INTO files_fts(files_fts) VALUES('optimize');"}) {
    ASSERT_TRUE(connection.onQueue([&] { return connection.exec(write); })) << write;
    auto texts = offeredOnceIdle();
    ASSERT_TRUE(texts) << write;
    connection.onQueue([&] { EXPECT_EQ(fromTexts(*texts, {"kick"}), fromSqlite(*connection.db(), {"kick"})); });
  }
}

// A library closed right after a write keeps its texts as they are, without waiting for them to
// stand still: its next opening answers from them instead of reading every row again. So does a
// write that changed no text but moved the state the texts hold (a row written again as it stood).
TEST(LibrarySearchCache, ALibraryClosedRightAfterAWriteKeepsItsTexts) {
  struct Case {
    const char* name;
    std::string before, write;
  };
  const std::string kick = insertSql("/f/1", "Kick.wav");
  for (const auto& c : {Case{"a new row", "", kick}, Case{"a row written again as it stood", kick, kick}}) {
    TempFolder folder;
    const std::string path = folder.file("library.sqlite");
    {
      LibraryConnection connection(path);
      if (!c.before.empty()) {
        ASSERT_TRUE(connection.onQueue([&] { return connection.exec(c.before); })) << c.name;
      }
      LibrarySearchCache cache(connection);
      ASSERT_TRUE(ready(connection, cache, 20)) << c.name;
      ASSERT_TRUE(connection.onQueue([&] { return connection.exec(c.write); })) << c.name;
      ASSERT_TRUE(ready(connection, cache, 5)) << c.name;
    }
    LibraryConnection connection(path);
    LibrarySearchCache cache(connection);
    const LibrarySearchText* texts = ready(connection, cache, 20);
    ASSERT_TRUE(texts) << c.name;
    EXPECT_EQ(cache.storedLoads(), 1) << c.name;
    EXPECT_EQ(texts->rows(), 1u) << c.name;
  }
}

// The texts kept beside the library answer the next opening row for row as SQLite does, and only
// while they hold the library's state as it is: a write they missed (the process ended before they
// were kept again), another library's copy or damaged bytes have them read again and kept anew.
TEST(LibrarySearchCache, TheKeptTextsAnswerOnlyTheStateTheyHold) {
  TempFolder folder;
  const std::string path = folder.file("library.sqlite");
  const std::string kept = LibrarySearchCache::storedPath(path);
  {
    LibraryConnection connection(path);
    std::string rows = "BEGIN;";
    for (int i = 0; i < 300; ++i) {
      rows += insertSql("/f/" + std::to_string(i), (i % 3 ? "Kick " : "Snare Zq ") + std::to_string(i) + ".wav",
                        i % 7 ? "" : "room über");
    }
    ASSERT_TRUE(connection.onQueue([&] { return connection.exec(rows + "COMMIT;"); }));
  }
  auto elsewhere = [&](const std::string& sql) {
    auto db = SqliteDb::open(path);
    ASSERT_TRUE(db && db->exec(sql));
  };
  std::optional<std::string> keptBefore;
  auto rewrite = [&](const std::function<void(std::string&)>& change) {
    auto bytes = FileIO::read(kept);
    ASSERT_TRUE(bytes);
    change(*bytes);
    ASSERT_FALSE(FileIO::writeAtomically(kept, *bytes));
  };
  const struct {
    const char* opening;
    std::function<void()> before;  // with the library closed
    std::string beside;            // written while it is open
    bool fromKept;
  } openings[] = {
      {"first", nullptr, "", false},
      {"next", nullptr, "", true},
      {"writes beside it", nullptr, insertSql("/f/0", "Zq Tail.wav") + "DELETE FROM files WHERE path = '/f/5';", true},
      {"after those writes", nullptr, "", true},
      {"a write the texts missed", [&] { elsewhere(insertSql("/f/a", "Kick Zq.wav")); }, "", false},
      {"a rename the texts missed", [&] { elsewhere("UPDATE files SET name = 'Hat.wav' WHERE path = '/f/1';"); }, "",
       false},
      {"after the texts were read again", nullptr, "", true},
      // The process ends between a write and keeping its texts: the kept file is the one before it.
      {"a write beside kept texts", [&] { keptBefore = FileIO::read(kept); }, insertSql("/f/b", "Zq Snare.wav"), true},
      {"a write the kept texts lack",
       [&] {
         ASSERT_TRUE(keptBefore);
         ASSERT_FALSE(FileIO::writeAtomically(kept, *keptBefore));
       },
       "", false},
      {"another library's texts", [&] { elsewhere("UPDATE files_state SET identity = 'another';"); }, "", false},
      {"a byte changed", [&] { rewrite([](std::string& bytes) { bytes[bytes.size() / 2] ^= 1; }); }, "", false},
      {"cut short", [&] { rewrite([](std::string& bytes) { bytes.resize(bytes.size() - 9); }); }, "", false},
      {"none kept", [&] { ASSERT_FALSE(FileIO::removeFile(kept)); }, "", false},
      {"kept again", nullptr, "", true},
  };
  const std::vector<std::vector<std::string>> keys = {{"k"}, {"kick"}, {"zq"}, {"über"}, {"hat"}, {"1"}, {"x"}};
  for (const auto& opening : openings) {
    SCOPED_TRACE(opening.opening);
    if (opening.before) opening.before();
    LibraryConnection connection(path);
    LibrarySearchCache cache(connection);
    const LibrarySearchText* texts = ready(connection, cache, 20);
    ASSERT_TRUE(texts);
    EXPECT_EQ(cache.storedLoads(), opening.fromKept ? 1 : 0);
    const int saves = opening.fromKept ? 0 : 1;
    if (!opening.beside.empty()) {
      ASSERT_TRUE(connection.onQueue([&] { return connection.exec(opening.beside); }));
      texts = ready(connection, cache, 5);
      ASSERT_TRUE(texts);
    }
    connection.onQueue([&] {
      for (const auto& words : keys)
        EXPECT_EQ(fromTexts(*texts, words), fromSqlite(*connection.db(), words)) << words[0];
    });
    // Closed once the texts as they are now are kept.
    const int wanted = saves + (opening.beside.empty() ? 0 : 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cache.storedSaves() < wanted && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(cache.storedSaves(), wanted);
  }
}
