#pragma once
// A long search word found in a row as the full-text index would find it, for rows the index does
// not hold yet: the text read and case-folded character by character as SQLite's trigram
// tokenizer does (its own folding, taken from the tokenizer itself), then searched for each
// phrase of the full-text expression. `_` and `%` are plain characters here.
#include <string>
#include <string_view>

class SqliteDb;

namespace TrigramFold {

// The characters the tokenizer reads from a text, folded: up to the first NUL, malformed bytes
// decoded as SQLite decodes them.
std::u32string folded(std::string_view text);
// Whether every phrase of an expression made by LibrarySql::ftsQuery occurs in the name or in the
// description; a phrase of fewer than three characters occurs nowhere, as in the index.
bool holds(std::string_view match, std::string_view name, std::string_view description);
// Adds holds() to a connection as the SQL function "trigram_holds(match, name, description)".
bool addTo(SqliteDb& db);

}  // namespace TrigramFold
