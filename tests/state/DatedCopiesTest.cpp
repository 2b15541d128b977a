/*
 * Checks how dated copies of a file are named, ordered by age and thinned out. The modification
 * time decides the age first, and the stamp and counter in the name settle ties; pruning removes
 * the oldest until the requested number is left.
 */
#include "state/DatedCopies.h"

#include "platform/files/FileIO.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <algorithm>

namespace {

// Sorting gives a fixed order to compare with. It is plain text order, so "-10" comes before "-8".
std::vector<std::string> sortedNames(const TempFolder& temp) {
  auto list = *FileIO::list(temp.path());
  std::sort(list.begin(), list.end());
  return list;
}

}  // namespace

// Ten copies within one second, dated alike: "-10" is the newest, though it sorts before "-2" as
// text; names that are no copies of the prefix stay.
TEST(DatedCopies, PruningKeepsTheNewestByStampAndCounterWhenDatedAlike) {
  TempFolder temp;
  const std::string base = temp.file("c.json.bak-session-20240101-000000");
  // The first copy takes the base name itself and later ones get "-2" up to "-10", so keeping
  // three leaves 8, 9 and 10.
  for (int i = 0; i < 10; ++i) FileIO::writeAtomically(DatedCopies::firstFree(base), "x").ignore("checked below");
  for (const char* other : {"c.json.bak-session-notes", "c.json.bak-session-", "d.json.bak-session-20200101-000000"})
    temp.write(other, "o");
  temp.write("c.json.bak-session-20231231-235959", "older");
  // Equal times leave only the names to decide, so the 2023 copy counts as oldest although it was
  // written last.
  for (const auto& name : sortedNames(temp)) ASSERT_FALSE(FileIO::setModificationTime(temp.file(name), 1.7e9));
  DatedCopies::prune(temp.path(), "c.json.bak-session-", 3);
  EXPECT_EQ(sortedNames(temp),
            (std::vector<std::string>{"c.json.bak-session-", "c.json.bak-session-20240101-000000-10",
                                      "c.json.bak-session-20240101-000000-8", "c.json.bak-session-20240101-000000-9",
                                      "c.json.bak-session-notes", "d.json.bak-session-20200101-000000"}));
}

TEST(DatedCopies, AgeByTimeBeforeName) {
  // An entry without a time counts as older than the dated ones, and time 10 comes before 20
  // despite its later stamp.
  const std::vector<DatedCopies::Entry> entries = {
      {"f.bak-20240102-000000", 10.0}, {"f.bak-20240101-000000", 20.0}, {"f.bak-20230101-000000", std::nullopt}};
  auto names = [](const std::vector<DatedCopies::Entry>& sorted) {
    std::vector<std::string> out;
    for (const auto& e : sorted) out.push_back(e.name);
    return out;
  };
  EXPECT_EQ(names(DatedCopies::oldestFirst("f.bak-", entries)),
            (std::vector<std::string>{"f.bak-20230101-000000", "f.bak-20240102-000000", "f.bak-20240101-000000"}));
}
