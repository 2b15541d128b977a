#include "platform/formats/SqliteDb.h"

#include "platform/files/FileIO.h"
#include "platform/files/WriteFence.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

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

}  // namespace
