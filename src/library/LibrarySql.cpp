/*
 * Turns a library query into SQLite text and the values for its question marks. whereClause adds
 * each condition together with its parameters, because the values are matched to the marks purely
 * by position. The search text is split by searchWords: long words become one full-text MATCH
 * expression, short ones LIKE patterns. matchedRowids and rowMatches state the long-word test in
 * two forms that share matchedParams, and orderClause supplies the sort that goes with the filter.
 */
#include "library/LibrarySql.h"

#include <algorithm>
#include <cmath>

#include "library/NameOrder.h"
#include "platform/formats/NumberText.h"
#include "platform/formats/Unicode.h"

namespace LibrarySql {

// Half-open range of the paths below a folder: '0' is the byte right after '/', so "/a/b" and
// "/a/b/" both give "/a/b/" up to "/a/b0". That holds "/a/b/c.wav" but neither "/a/bc.wav" nor
// "/a/b" itself.
std::pair<std::string, std::string> folderRange(const std::string& folder) {
  std::string p = folder;
  if (!p.empty() && p.back() == '/') p.pop_back();
  return {p + "/", p + "0"};
}

// Two marks per prefix, filled by excludingParams in the same order. A row whose path is NULL
// makes the condition NULL, so it is left out as well.
std::vector<std::string> excludingConditions(const std::vector<std::string>& prefixes) {
  return std::vector<std::string>(prefixes.size(), "NOT (path >= ? AND path < ?)");
}

// Begins with " AND ", so it has to follow an existing condition; empty when there are no
// prefixes.
std::string excludingClause(const std::vector<std::string>& prefixes) {
  std::string clause;
  for (const auto& condition : excludingConditions(prefixes)) clause += " AND " + condition;
  return clause;
}

std::vector<std::string> excludingParams(const std::vector<std::string>& prefixes) {
  std::vector<std::string> params;
  for (const auto& prefix : prefixes) {
    auto [low, high] = folderRange(prefix);
    params.push_back(low);
    params.push_back(high);
  }
  return params;
}

std::string trimHorizontal(const std::string& text) {
  // ASCII blanks and tabs plus the Unicode horizontal spaces, never line breaks.
  static const char* const spaces[] = {" ",           "\t", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                       "\xE1\x9A\x80"};
  // Sets `length` only when it returns true.
  auto startsWithSpace = [](const std::string& s, size_t at, size_t* length) {
    for (const char* space : spaces) {
      std::string sp = space;
      if (s.compare(at, sp.size(), sp) == 0) {
        *length = sp.size();
        return true;
      }
    }
    // U+2000 ... U+200A
    if (at + 3 <= s.size() && uint8_t(s[at]) == 0xE2 && uint8_t(s[at + 1]) == 0x80 && uint8_t(s[at + 2]) >= 0x80 &&
        uint8_t(s[at + 2]) <= 0x8A) {
      *length = 3;
      return true;
    }
    return false;
  };
  size_t begin = 0, length = 0;
  while (begin < text.size() && startsWithSpace(text, begin, &length)) begin += length;
  size_t end = text.size();
  while (end > begin) {
    bool trimmed = false;
    // Steps back one to three bytes, as the spaces are one to three bytes long in UTF-8. The space
    // must fill exactly those bytes: in "x ab", three bytes back lies a blank of length 1, which
    // must not take "ab" with it.
    for (size_t back = 1; back <= 3 && back <= end - begin; ++back) {
      if (startsWithSpace(text, end - back, &length) && length == back) {
        end -= back;
        trimmed = true;
        break;
      }
    }
    if (!trimmed) break;
  }
  return text.substr(begin, end - begin);
}

// Splits at the ASCII blank only, so a tab or a Unicode space inside the text stays part of its
// word. Repeated blanks give empty words, which are dropped.
SearchWords searchWords(const std::string& search) {
  std::string text = Unicode::lowercased(trimHorizontal(search));
  SearchWords words;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    std::string word = text.substr(i, j - i);
    if (!word.empty()) {
      (Unicode::graphemeCount(word) >= 3 ? words.longWords : words.shortWords).push_back(word);
    }
    i = j + 1;
  }
  return words;
}

// Each word becomes a quoted string with its quotes doubled, so that operators such as OR or * in
// it are plain text: ab"c and def give "ab""c" AND "def". No words give an empty expression, hence
// whereClause's check beforehand.
std::string ftsQuery(const std::vector<std::string>& longWords) {
  std::string query;
  for (const auto& word : longWords) {
    if (!query.empty()) query += " AND ";
    query += '"';
    for (char c : word) {
      if (c == '"') query += '"';
      query += c;
    }
    query += '"';
  }
  return query;
}

// Only long words are looked at, since short ones never reach the MATCH expression.
bool indexFails(const SearchWords& words) {
  return std::any_of(words.longWords.begin(), words.longWords.end(),
                     [](const std::string& word) { return word.find('\0') != std::string::npos; });
}

// Needs ESCAPE '\' in the statement: 50% becomes %50\%%. An underscore is not escaped and so
// matches any one character.
std::string likePattern(const std::string& word) {
  std::string pattern = "%";
  for (char c : word) {
    if (c == '%' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

namespace {

// Shortest round-trip text with at least one fractional digit: 2 becomes "2.0".
std::string decimalText(double value) {
  std::string text = NumberText::shortest(value);
  // The "n" leaves "inf" and "nan" as they are, and the "e" leaves exponents such as "1e+20".
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// Rows past the rowid in files_fts_upto are tested directly instead of through the index. UNION
// ALL keeps repeats, which does not matter inside IN.
std::string matchedRowids() {
  return "SELECT rowid AS r FROM files_fts WHERE files_fts MATCH ? UNION ALL SELECT rowid FROM files WHERE rowid > "
         "(SELECT upto FROM files_fts_upto) AND trigram_holds(?, name, description)";
}

// The same test for one row at a time; the enclosing statement must have the table in scope as
// "files".
std::string rowMatches() {
  return "(EXISTS (SELECT 1 FROM files_fts WHERE files_fts MATCH ? AND files_fts.rowid = files.rowid) OR "
         "(files.rowid > (SELECT upto FROM files_fts_upto) AND trigram_holds(?, files.name, files.description)))";
}

std::vector<std::string> matchedParams(const std::string& match) { return {match, match}; }

// With separateMatch the long words appear only in filter.match, not in the SQL, so the caller has
// to apply them itself.
Filter whereClause(const LibraryDatabase::Query& query, bool separateMatch) {
  std::vector<std::string> conditions;
  Filter filter;
  auto& params = filter.params;
  if (query.folderName && !query.folderName->empty()) {
    conditions.push_back("folder_name = ?");
    params.push_back(*query.folderName);
  }
  if (query.favoritesOnly) conditions.push_back("favorite = 1");
  if (query.duplicatesOnly) {
    // Excluded folders are left out of the grouping too, or a file whose only twin lies in one
    // would count as a duplicate. The 1=1 gives excludingClause something to follow.
    conditions.push_back("(name_lower, size_bytes) IN (\n    SELECT name_lower, size_bytes FROM files WHERE 1=1" +
                         excludingClause(query.excludedPathPrefixes) +
                         "\n    GROUP BY name_lower, size_bytes HAVING COUNT(*) > 1\n)");
    // These fill the subquery's marks; the same values are added again below for the outer
    // conditions, which come later in the SQL.
    for (auto& p : excludingParams(query.excludedPathPrefixes)) params.push_back(p);
  }
  for (auto& c : excludingConditions(query.excludedPathPrefixes)) conditions.push_back(c);
  for (auto& p : excludingParams(query.excludedPathPrefixes)) params.push_back(p);
  if (!query.formats.empty()) {
    std::string marks;
    for (const auto& format : query.formats) {
      marks += marks.empty() ? "?" : ", ?";
      std::string upper = format;
      for (char& c : upper) c = char(std::toupper(uint8_t(c)));
      params.push_back(upper);
    }
    conditions.push_back("upper(format) IN (" + marks + ")");
  }
  if (query.minDuration) {
    conditions.push_back("duration >= ?");
    params.push_back(decimalText(*query.minDuration));
  }
  if (query.maxDuration) {
    conditions.push_back("duration <= ?");
    params.push_back(decimalText(*query.maxDuration));
  }
  if (!query.sampleRates.empty()) {
    std::string marks;
    for (double rate : query.sampleRates) {
      marks += marks.empty() ? "?" : ", ?";
      // The fraction is cut off, not rounded: 44100.7 is compared as 44100.
      params.push_back(std::to_string(int64_t(std::trunc(rate))));
    }
    conditions.push_back("sample_rate IN (" + marks + ")");
  }
  if (query.minBytes) {
    conditions.push_back("size_bytes >= ?");
    params.push_back(std::to_string(*query.minBytes));
  }
  if (query.maxBytes) {
    conditions.push_back("size_bytes <= ?");
    params.push_back(std::to_string(*query.maxBytes));
  }
  if (query.pathPrefix && !query.pathPrefix->empty()) {
    conditions.push_back("(path >= ? AND path < ?)");
    auto [low, high] = folderRange(*query.pathPrefix);
    params.push_back(low);
    params.push_back(high);
  }
  SearchWords words = searchWords(query.search);
  if (!words.longWords.empty() && separateMatch) {
    filter.match = ftsQuery(words.longWords);
  } else if (!words.longWords.empty()) {
    conditions.push_back("rowid IN (" + matchedRowids() + ")");
    for (auto& p : matchedParams(ftsQuery(words.longWords))) params.push_back(p);
  }
  for (const auto& word : words.shortWords) {
    // One condition per word, so every short word must occur, each in either the name or the
    // description. The pattern is added twice for the two marks.
    conditions.push_back("(name_lower LIKE ? ESCAPE '\\' OR lower(description) LIKE ? ESCAPE '\\')");
    params.push_back(likePattern(word));
    params.push_back(likePattern(word));
  }
  for (size_t i = 0; i < conditions.size(); ++i) {
    filter.sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  }
  return filter;
}

// An unknown key sorts by name, and the key itself never enters the SQL text.
std::string sortColumn(const std::string& sortKey) {
  if (sortKey == "duration") return "duration";
  if (sortKey == "size") return "size_bytes";
  if (sortKey == "sample") return "sample_rate";
  if (sortKey == "date") return "modified_at";
  if (sortKey == "format") return "format";
  return "name";
}

std::string orderClause(const LibraryDatabase::Query& query) {
  std::string column = sortColumn(query.sortKey);
  if (column == "name") return " ORDER BY " + NameOrder::terms(query.ascending);
  // Rows with equal values stay in ascending name order even when the column runs downwards.
  return " ORDER BY " + column + (query.ascending ? " ASC, " : " DESC, ") + NameOrder::terms(true);
}

}  // namespace LibrarySql
