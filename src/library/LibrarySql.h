#pragma once
// The SQL text of library queries, built from fixed fragments only: every value taken from
// outside (paths, names, search words) becomes a bound parameter.
#include <string>
#include <utility>
#include <vector>

#include "library/LibraryDatabase.h"

namespace LibrarySql {

// The two values of "path >= ? AND path < ?" that select exactly the paths below a folder:
// the folder (one trailing "/" removed) + "/", and the folder + "0".
std::pair<std::string, std::string> folderRange(const std::string& folder);

std::vector<std::string> excludingConditions(const std::vector<std::string>& prefixes);
std::string excludingClause(const std::vector<std::string>& prefixes);
std::vector<std::string> excludingParams(const std::vector<std::string>& prefixes);

struct SearchWords {
  std::vector<std::string> longWords;   // three or more user-perceived characters
  std::vector<std::string> shortWords;  // one or two
};
// Horizontal white space trimmed, lower-cased, split at spaces, empty pieces dropped.
SearchWords searchWords(const std::string& search);
// Each word a quoted phrase (quotes doubled), joined by " AND ".
std::string ftsQuery(const std::vector<std::string>& longWords);
// The full-text index reads its expression up to a NUL: a long word holding one leaves its phrase
// unterminated, and every statement that holds it fails.
bool indexFails(const SearchWords& words);
// "%word%" with "\" and "%" escaped for LIKE ... ESCAPE '\'; "_" keeps its meaning.
std::string likePattern(const std::string& word);
std::string trimHorizontal(const std::string& text);

struct Filter {
  std::string sql;  // empty, or beginning with " WHERE "
  std::vector<std::string> params;
  // With a separate match: the full-text expression of the long words, left out of `sql`.
  std::string match;
};
// separateMatch: the long words go to `match` for a query that starts from matchedRowids() (column r).
Filter whereClause(const LibraryDatabase::Query& query, bool separateMatch = false);
// The rowids whose name or description hold every phrase of a full-text expression: the index
// answers for the rows it holds, and the rows above its fill mark, alone, are tested one by one
// as the index would test them (TrigramFold). Its parameters: matchedParams().
std::string matchedRowids();
// The same as a condition on one row of `files`, with the same parameters.
std::string rowMatches();
std::vector<std::string> matchedParams(const std::string& match);
// The sort column of a key; "name" for unknown keys.
std::string sortColumn(const std::string& sortKey);
std::string orderClause(const LibraryDatabase::Query& query);

}  // namespace LibrarySql
