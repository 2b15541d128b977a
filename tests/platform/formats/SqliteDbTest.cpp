#include "platform/formats/SqliteDb.h"

#include "platform/files/FileIO.h"
#include "platform/files/WriteFence.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A database in a folder fenced off for the run is read as it is and never changed.
TEST(SqliteDb, ADatabaseBelowAFenceOpensReadOnly) {
  TempFolder temp;
  const std::string path = temp.file("state/library.sqlite");
  ASSERT_FALSE(FileIO::createDirectories(temp.file("state")));
  {
    auto db = SqliteDb::open(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
  }
  const auto bytes = FileIO::read(path);
  WriteFence::close(temp.file("state"));
  auto db = SqliteDb::open(path);
  ASSERT_TRUE(db);
  auto count = db->prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count);
  ASSERT_EQ(count->step(), SqliteStatement::Step::row);
  EXPECT_EQ(count->int64(0), 1);
  EXPECT_FALSE(db->exec("INSERT INTO t VALUES (2)"));
  db.reset();
  EXPECT_EQ(FileIO::read(path), bytes);
  // A missing one is not made.
  EXPECT_FALSE(SqliteDb::open(temp.file("state/new.sqlite")));
  EXPECT_FALSE(FileIO::exists(temp.file("state/new.sqlite")));
  WriteFence::openAllForTest();
}

// With the log hook set the log only grows until its owner checkpoints: the automatic checkpoint
// (at 1,000 pages) no longer runs inside a COMMIT; without it, it does again.
TEST(SqliteDb, TheLogHookTakesThePlaceOfTheAutomaticCheckpoint) {
  TempFolder temp;
  auto db = SqliteDb::open(temp.file("log.sqlite"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x);"));
  std::vector<int> told;
  db->setLogHook([&](int pages) { told.push_back(pages); });
  const std::string write =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) INSERT INTO t SELECT "
      "randomblob(4000) FROM n;";
  auto grow = [&] { return db->exec("BEGIN;") && db->exec(write) && db->exec("COMMIT;"); };
  ASSERT_TRUE(grow());
  ASSERT_TRUE(grow());
  ASSERT_EQ(told.size(), 2u);
  EXPECT_GT(told[1], 1000);
  EXPECT_GT(told[1], told[0]);
  ASSERT_TRUE(db->exec("PRAGMA wal_checkpoint(TRUNCATE);"));
  ASSERT_TRUE(grow());
  EXPECT_LT(told.back(), told[1]);

  db->setLogHook(nullptr);
  ASSERT_TRUE(grow());
  ASSERT_TRUE(grow());
  auto log = db->prepare("PRAGMA wal_checkpoint(PASSIVE);");
  ASSERT_TRUE(log);
  ASSERT_EQ(log->step(), SqliteStatement::Step::row);
  EXPECT_LT(log->int64(1), 1000);  // checkpointed and restarted along the way
  EXPECT_EQ(told.size(), 3u);
}

}  // namespace
