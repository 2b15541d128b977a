#pragma once
// The library's name order: the name without ASCII case (SQLite's NOCASE), then the path. Every
// list ends with it (a list by another column breaks its ties with it), its index walks it, and
// the search texts keep their rows in it; all of them take it from here.
#include <cstdint>
#include <string>
#include <string_view>

namespace NameOrder {

// The index that holds exactly the name order.
inline constexpr const char* index = "idx_files_name_path";
// The order's columns as an index or a list names them: "name COLLATE NOCASE, path".
std::string columns();
// The columns of an ORDER BY, each ascending or descending.
std::string terms(bool ascending);
// The condition that a row lies before (or after) a given row in the ascending name order; it
// binds three parameters: that row's name, its name again and its path. Written so that the
// order's index can start the walk at the given row.
enum class Side { before, after };
std::string beyond(Side side);
// What places a row in the order, hashed: a row whose key stays the same keeps its place.
uint64_t key(std::string_view name, std::string_view path);

}  // namespace NameOrder
