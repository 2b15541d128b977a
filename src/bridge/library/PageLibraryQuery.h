#pragma once
// The page's library query dictionary read as a database query, and the filter that hides paths
// under excluded prefixes from lists the database did not filter itself.
#include "library/LibraryDatabase.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace PageLibraryQuery {

// Wrong or missing keys take the defaults; a search or filter list past its bound is refused
// (PageArguments::Refused).
LibraryDatabase::Query libraryQuery(const nlohmann::json& dictionary);
std::vector<std::string> visible(const std::vector<std::string>& paths, const std::vector<std::string>& prefixes);

}  // namespace PageLibraryQuery
