/*
 * Checks, without opening a database, how typed text and a query's fields become words, match
 * patterns, and the WHERE and ORDER BY text with its bound values.
 */
#include "library/LibrarySql.h"

#include <gtest/gtest.h>

TEST(LibrarySql, SearchTextSplitsIntoIndexedAndShortWords) {
  struct Case {
    const char* name;
    std::string search;
    // A word counts as long from three characters: "ét" fills three bytes but has two characters,
    // so it is short.
    std::vector<std::string> longWords, shortWords;
  } cases[] = {
      {"mixed words with outer blanks", "  Kick 808 a\t", {"kick", "808"}, {"a"}},
      {"only blanks", " \t  ", {}, {}},
      {"inner runs of spaces", "door    slam", {"door", "slam"}, {}},
      {"grapheme count, not bytes", "\xC3\xA9t\xC3\xA9 \xC3\xA9t", {"\xC3\xA9t\xC3\xA9"}, {"\xC3\xA9t"}},
      {"full lower-casing",
       "\xC3\x89"
       "CHO",
       {"\xC3\xA9"
        "cho"},
       {}},
      {"line breaks are not trimmed", "\nab", {"\nab"}, {}},
  };
  for (const auto& c : cases) {
    auto words = LibrarySql::searchWords(c.search);
    EXPECT_EQ(words.longWords, c.longWords) << c.name;
    EXPECT_EQ(words.shortWords, c.shortWords) << c.name;
  }
}

TEST(LibrarySql, FullTextPhrasesAndLikePatternsEscapeUserText) {
  EXPECT_EQ(LibrarySql::ftsQuery({"kick", "808"}), "\"kick\" AND \"808\"");
  // Doubling the inner quote keeps it from ending the quoted phrase early.
  EXPECT_EQ(LibrarySql::ftsQuery({"say\"hi"}), "\"say\"\"hi\"");
  EXPECT_EQ(LibrarySql::likePattern("%"), "%\\%%");
  EXPECT_EQ(LibrarySql::likePattern("a_\\"), "%a_\\\\%");
}

TEST(LibrarySql, FilterConditionsInOrderWithBoundValues) {
  LibraryDatabase::Query query;
  EXPECT_EQ(LibrarySql::whereClause(query).sql, "");
  EXPECT_EQ(LibrarySql::orderClause(query), " ORDER BY name COLLATE NOCASE ASC, path ASC");

  query.folderName = "Lib";
  query.formats = {"wav"};
  query.minDuration = 2;
  query.sampleRates = {44100.0};
  query.pathPrefix = "/a/";
  query.search = "x";
  auto filter = LibrarySql::whereClause(query);
  EXPECT_EQ(filter.sql,
            " WHERE folder_name = ? AND upper(format) IN (?) AND duration >= ? AND sample_rate IN "
            "(?) AND (path >= ? AND path < ?) AND (name_lower LIKE ? ESCAPE '\\' OR "
            "lower(description) LIKE ? ESCAPE '\\')");
  // Values follow the order of the placeholders. "0" comes right after "/" in ASCII, so the range
  // from "/a/" up to "/a0" holds the paths that begin with "/a/".
  EXPECT_EQ(filter.params, (std::vector<std::string>{"Lib", "WAV", "2.0", "44100", "/a/", "/a0", "%x%", "%x%"}));
  query.sortKey = "duration";
  query.ascending = false;
  // Descending turns only the duration; ties still run by ascending name, then path.
  EXPECT_EQ(LibrarySql::orderClause(query), " ORDER BY duration DESC, name COLLATE NOCASE ASC, path ASC");
  query.sortKey = "bogus";
  // An unknown key falls back to the name order, where descending turns the path too.
  EXPECT_EQ(LibrarySql::orderClause(query), " ORDER BY name COLLATE NOCASE DESC, path DESC");
}
