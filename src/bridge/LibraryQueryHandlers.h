#pragma once
// The page's read side of the library: pages of rows, counts, neighbours, random rows, positions,
// duplicates, the library folders and a folder's sub-folder tree, favourites and the metadata
// still pending. Rows on missing volumes are hidden from every list and count.
#include <nlohmann/json.hpp>
#include <string>

class NativeBridge;

namespace LibraryQueryHandlers {

void install(NativeBridge& bridge);

// The sub-folders of a folder as nested {"name", "path", "children"}, sorted by name, hidden
// entries skipped, six levels at most below the given folder; a level that cannot be listed is
// an empty array.
nlohmann::json folderTree(const std::string& folder, int depth);

}  // namespace LibraryQueryHandlers
