#pragma once
// The page's library query dictionary read as a database query, and the filter that hides paths
// under excluded prefixes from lists the database did not filter itself.
#include "library/LibraryDatabase.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace PageLibraryQuery {

// Wrong or missing keys take the defaults. None when a search or a filter list passes its bound:
// such a query matches nothing, and is answered as the empty result, never as an error.
std::optional<LibraryDatabase::Query> libraryQuery(const nlohmann::json& dictionary);
std::vector<std::string> visible(const std::vector<std::string>& paths, const std::vector<std::string>& prefixes);

}  // namespace PageLibraryQuery
