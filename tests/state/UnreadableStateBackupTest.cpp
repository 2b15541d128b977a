#include "state/UnreadableStateBackup.h"

#include "platform/files/FileIO.h"
#include "platform/queues/Log.h"
#include "platform/queues/TimeStamp.h"
#include "support/TempFolder.h"
#include "support/TimeZone.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>

namespace {

Clock::Date backupDate(double s) { return TimeStamp::fromSecondsSince1970(s); }

std::vector<std::string> names(const TempFolder& temp) {
  auto list = *FileIO::list(temp.path());
  std::sort(list.begin(), list.end());
  return list;
}

const double noon = 1700000000;  // 2023-11-14 22:13:20 UTC

}  // namespace

TEST(UnreadableStateBackup, CopiesGetStampsAndCountersAndKeepTheBytes) {
  Zone zone("UTC0");
  TempFolder temp;
  std::string file = temp.write("projects.json", "damaged \x01 bytes");
  auto a = UnreadableStateBackup::keepCopy(file, backupDate(noon));
  auto b = UnreadableStateBackup::keepCopy(file, backupDate(noon + 0.5));
  auto c = UnreadableStateBackup::keepCopy(file, backupDate(noon + 1));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, file + ".bak-unreadable-20231114-221320");
  EXPECT_EQ(*b, file + ".bak-unreadable-20231114-221320-2");
  EXPECT_EQ(*c, file + ".bak-unreadable-20231114-221321");
  EXPECT_EQ(*FileIO::read(*b), "damaged \x01 bytes");
  EXPECT_EQ(*FileIO::read(file), "damaged \x01 bytes");
}

TEST(UnreadableStateBackup, PruningKeepsTheThreeNewestOfThisFileOnly) {
  Zone zone("UTC0");
  TempFolder temp;
  std::string file = temp.write("projects.json", "x");
  // Neighbours that must never be counted or deleted.
  const char* others[] = {"projects.json2.bak-unreadable-20000101-000000", "projects.json.bak-unreadable",
                          "projects.json.bak-20000101-000000", "projects.jso.bak-unreadable-20000101-000000"};
  for (const char* name : others) temp.write(name, "o");
  for (int i = 0; i < 4; ++i) UnreadableStateBackup::keepCopy(file, backupDate(noon));
  std::vector<std::string> expected = {"projects.json", "projects.json.bak-unreadable-20231114-221320-2",
                                       "projects.json.bak-unreadable-20231114-221320-3",
                                       "projects.json.bak-unreadable-20231114-221320-4"};
  for (const char* name : others) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(temp), expected);
}

TEST(UnreadableStateBackup, OrderFromNamesWhenTimesAreEqual) {
  const double same = noon;
  std::vector<UnreadableStateBackup::CopyEntry> entries = {
      {"f.bak-unreadable-20231114-221320-10", same}, {"f.bak-unreadable-20231114-221320-9", same},
      {"f.bak-unreadable-20231114-221320", same},    {"f.bak-unreadable-20231114-221320-2", same},
      {"f.bak-unreadable-20231113-000000-x", same},  {"f.bak-unreadable", same},
  };
  auto sorted = UnreadableStateBackup::copiesOldestFirst("f", entries);
  std::vector<std::string> order;
  for (const auto& e : sorted) order.push_back(e.name);
  EXPECT_EQ(order, (std::vector<std::string>{"f.bak-unreadable-20231113-000000-x", "f.bak-unreadable-20231114-221320",
                                             "f.bak-unreadable-20231114-221320-2", "f.bak-unreadable-20231114-221320-9",
                                             "f.bak-unreadable-20231114-221320-10"}));
}

TEST(UnreadableStateBackup, PruningOrderSurvivesZoneAndClockChanges) {
  Zone zone("UTC0");
  TempFolder temp;
  std::string file = temp.write("mix.json", "x");
  // The oldest copy was made in a zone far ahead, so its local stamp sorts after the others'.
  zone.set("JST-9");
  auto oldest = *UnreadableStateBackup::keepCopy(file, backupDate(noon));
  zone.set("UTC0");
  auto second = *UnreadableStateBackup::keepCopy(file, backupDate(noon + 60));
  // The clock was set back before the third copy.
  auto third = *UnreadableStateBackup::keepCopy(file, backupDate(noon - 3600));
  auto fourth = *UnreadableStateBackup::keepCopy(file, backupDate(noon + 120));
  EXPECT_FALSE(FileIO::exists(oldest));
  EXPECT_TRUE(FileIO::exists(second));
  EXPECT_TRUE(FileIO::exists(third));
  EXPECT_TRUE(FileIO::exists(fourth));
  UnreadableStateBackup::keepCopy(file, backupDate(noon + 180));
  EXPECT_FALSE(FileIO::exists(second));
  EXPECT_TRUE(FileIO::exists(third));
}

TEST(UnreadableStateBackup, ContentAndFailures) {
  TempFolder temp;
  EXPECT_TRUE(UnreadableStateBackup::hasContent(temp.write("a", "1")));
  EXPECT_FALSE(UnreadableStateBackup::hasContent(temp.write("empty", "")));
  EXPECT_FALSE(UnreadableStateBackup::hasContent(temp.file("missing")));

  std::vector<std::string> lines;
  Log::setCapture([&](const std::string& line) { lines.push_back(line); });
  EXPECT_FALSE(UnreadableStateBackup::keepCopy(temp.file("gone.json"), backupDate(noon)));
  Log::setCapture(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "TAMBRELIX: could not keep a copy of gone.json: No such file or directory");
}
