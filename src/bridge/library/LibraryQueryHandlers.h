#pragma once
// The page's read side of the library: pages of rows, counts, neighbours, random rows, positions,
// duplicates, the library folders and a folder's sub-folder tree, favourites and the metadata
// still pending. Rows on missing volumes are hidden from every list and count.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class NativeBridge;

namespace LibraryQueryHandlers {

void install(NativeBridge& bridge);

// Bounds on one tree: folders listed, and directory entries read to find them.
struct TreeBounds {
  size_t folders = 10000;
  size_t entries = 200000;
};

// The sub-folders of a folder as nested {"name", "path", "children"}, sorted by name, hidden
// entries skipped, six levels at most below the given folder; a level that cannot be listed is
// an empty array. A link to a folder is listed only when it leads into one of `roots`; past
// either bound the tree ends where it got to.
nlohmann::json folderTree(const std::string& folder, const std::vector<std::string>& roots, TreeBounds bounds = {});

}  // namespace LibraryQueryHandlers
