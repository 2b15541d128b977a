/*
 * Checks the rules behind a startup picker: which recent sessions are listed, how tall the list
 * is, what the filter shows and how dates and build numbers read. The rules get the file check,
 * the date lookup and the current time as arguments, so no session file has to exist. The date
 * test alone changes shared state, the process time zone, and undoes it before it ends.
 */
#include "sessions/StartupPickerRules.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <ctime>
#include <set>

namespace {

// The set moves into the returned function, so the function does not depend on the caller's
// argument. Paths match by exact spelling.
StartupPickerRules::Exists existing(std::set<std::string> paths) {
  return [paths = std::move(paths)](const std::string& path) { return paths.count(path) > 0; };
}

std::vector<std::string> numbered(int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) paths.push_back("/s/" + std::to_string(i) + ".tambrelix");
  return paths;
}

// Gives the local time in the zone in force at the call, so the zone must be set first. The -1
// leaves it to mktime to work out whether summer time applies.
Clock::Date local(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

}  // namespace

TEST(StartupPickerRules, RecentRowsLimitAndDefaultExclusion) {
  const auto twelve = numbered(12);
  const auto all = existing({twelve.begin(), twelve.end()});
  struct Case {
    int limit;
    size_t rows;
    bool filter;
    int height;
  };
  // A limit of 0 or less still lists one row, and a limit above the twelve paths lists them all.
  // The filter is off at ten rows and on at twelve, while the box has the same height for both.
  for (const Case& c :
       std::vector<Case>{{0, 1, false, 34}, {-3, 1, false, 34}, {10, 10, false, 216}, {20, 12, true, 216}}) {
    SCOPED_TRACE(c.limit);
    const auto rows = StartupPickerRules::recentPaths(twelve, std::nullopt, c.limit, all);
    EXPECT_EQ(rows.size(), c.rows);
    EXPECT_EQ(StartupPickerRules::showsFilter(rows.size()), c.filter);
    EXPECT_EQ(StartupPickerRules::listBoxHeight(rows.size()), c.height);
  }

  const std::string def = "/s/Default.tambrelix";
  const auto exists = existing({def, "/s/./Default.tambrelix", "/s/a.tambrelix"});
  const auto usable = StartupPickerRules::usableDefault(def, exists);
  // The default is left out by its exact spelling, so the same file written with /./ stays, and
  // the path that does not exist is dropped.
  EXPECT_EQ(StartupPickerRules::recentPaths({def, "/s/./Default.tambrelix", "/s/gone.tambrelix", "/s/a.tambrelix"},
                                            usable, 10, exists),
            (std::vector<std::string>{"/s/./Default.tambrelix", "/s/a.tambrelix"}));
  EXPECT_FALSE(StartupPickerRules::showsHint(usable));
  // A default whose file is missing counts as no default: the hint shows and nothing is excluded
  // from the list.
  const auto missingDefault = StartupPickerRules::usableDefault(std::string("/s/none.tambrelix"), exists);
  EXPECT_TRUE(StartupPickerRules::showsHint(missingDefault));
  EXPECT_EQ(StartupPickerRules::recentPaths({def}, missingDefault, 10, exists), std::vector<std::string>{def});
}

TEST(StartupPickerRules, FilterMatchesTrimmedTitlesInAnyCase) {
  const auto rows = StartupPickerRules::rows(
      {"/a/Hamburg.tambrelix", "/ham/Show.tambrelix", "/b/Show.tambrelix", "/c/SHAM.x"},
      [](const std::string&) { return std::nullopt; }, Clock::now());
  EXPECT_EQ(rows[1].title, "Show");
  EXPECT_EQ(rows[2].title, "Show");
  EXPECT_EQ(rows[0].dateText, "");
  struct Case {
    const char* text;
    std::vector<bool> shown;
  };
  // The filter looks at titles, so the folder /ham does not make Show match. Outer blanks are
  // trimmed and a blank filter shows every row, but the blank inside "h a" counts and matches
  // nothing.
  for (const Case& c : std::vector<Case>{{"  Ham ", {true, false, false, true}},
                                         {" \t ", {true, true, true, true}},
                                         {"show", {false, true, true, false}},
                                         {"h a", {false, false, false, false}}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StartupPickerRules::filtered(rows, c.text), c.shown);
  }
}

TEST(StartupPickerRules, DateAndBuildTexts) {
  setenv("TZ", "Europe/Helsinki", 1);
  tzset();
  const Clock::Date now = local(2026, 3, 29, 10, 0);  // the morning after clocks went forward
  struct Case {
    std::optional<Clock::Date> date;
    const char* text;
  };
  // Days go by the calendar, not by elapsed hours: 00:30 on the 28th is over 32 hours back and
  // still Yesterday. The year appears when it differs from the current one, so 24 Dec, though
  // ahead of now, goes without.
  for (const Case& c : std::vector<Case>{{std::nullopt, ""},
                                         {local(2026, 3, 29, 9, 5), "Today 09:05"},
                                         {local(2026, 3, 28, 0, 30), "Yesterday"},
                                         {local(2026, 3, 3, 12, 0), "3 Mar"},
                                         {local(2026, 12, 24, 12, 0), "24 Dec"},
                                         {local(2024, 11, 14, 12, 0), "14 Nov 2024"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StartupPickerRules::recentDateText(c.date, now), c.text);
  }
  // Later tests in this process would otherwise go on in Helsinki time.
  unsetenv("TZ");
  tzset();

  EXPECT_EQ(StartupPickerRules::buildText(""), "DEVELOPMENT BUILD");
  EXPECT_EQ(StartupPickerRules::buildText("0"), "DEVELOPMENT BUILD");
  EXPECT_EQ(StartupPickerRules::buildText("20261214.1"), "BUILD 20261214.1");
  EXPECT_TRUE(StartupPickerRules::isLightTheme("light"));
  EXPECT_FALSE(StartupPickerRules::isLightTheme("Light"));
}
