/*
 * Checks how the online cache is cut down to its size limit. The first test gives trimEntries a
 * plain list and a removal callback, so order and accounting can be checked without files; the
 * second runs trimCache on a real folder.
 */
#include "bridge/online/OnlineSources.h"

#include "platform/files/FileIO.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(OnlineSourcesTrim, RemovesOldestFirstAndCountsOnlyWhatWasRemoved) {
  using Entries = std::vector<OnlineSources::CacheEntry>;
  struct Case {
    const char* name;
    Entries entries;
    int64_t limit;
    std::string keep;
    std::set<std::string> failing;
    std::vector<std::string> removed;
  };
  // An entry is a name, a size and a date. "One byte over" holds 11 against 10, so a goes for its
  // older date though it is listed second. In the failed removal 15 bytes are held, a cannot go,
  // and removing b brings the total to 10.
  const Case cases[] = {
      {"at the limit", {{"a", 5, 1}, {"b", 5, 2}}, 10, "", {}, {}},
      {"one byte over", {{"b", 5, 2}, {"a", 6, 1}}, 10, "", {}, {"a"}},
      {"no date goes first", {{"a", 5, 1}, {"b", 6, -1e300}}, 10, "", {}, {"b"}},
      {"equal dates in listed order", {{"x", 5, 1}, {"y", 5, 1}, {"z", 5, 1}}, 5, "", {}, {"x", "y"}},
      {"a failed removal frees nothing", {{"a", 5, 1}, {"b", 5, 2}, {"c", 5, 3}}, 10, "", {"a"}, {"b"}},
      {"the new file stays", {{"big", 900, 3}, {"old", 5, 1}}, 100, "big", {}, {"old"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto removed = OnlineSources::trimEntries(c.entries, c.limit, c.keep,
                                              [&](const std::string& name) { return !c.failing.count(name); });
    EXPECT_EQ(removed, c.removed);
  }
}

TEST(OnlineSourcesTrim, NeverTouchesFolders) {
  TempFolder temp;
  temp.write("old.wav", std::string(100, 'a'));
  ASSERT_FALSE(FileIO::setModificationTime(temp.file("old.wav"), 1000));
  ASSERT_FALSE(FileIO::createDirectories(temp.file("originals")));
  temp.write("originals/mine.wav", std::string(100, 'b'));
  // Set after the file inside is written, since that write renews the folder's own date. The
  // folder is now older than old.wav, and with a limit of 0 it would go first if folders counted.
  ASSERT_FALSE(FileIO::setModificationTime(temp.file("originals"), 1));
  OnlineSources::trimCache(temp.path(), 0);
  EXPECT_FALSE(FileIO::exists(temp.file("old.wav")));
  EXPECT_TRUE(FileIO::exists(temp.file("originals/mine.wav")));
}

}  // namespace
