#pragma once
// File-system questions the library's root rules ask: the device a folder lives on and
// whether a folder lists anything visible.
#include <cstdint>
#include <optional>
#include <string>

namespace FileStatus {

// st_dev of stat(2) (the final link followed), or none when stat fails.
std::optional<int64_t> device(const std::string& path);

enum class Listing {
  unlistable,  // cannot be opened, or reading its entries failed
  empty,       // read cleanly; every entry's name begins with "."
  hasEntries,  // at least one entry whose name does not begin with "."
};
Listing listing(const std::string& folder);

}  // namespace FileStatus

namespace FileStatus {
// chmod(2) of the permission bits; false on failure.
bool setPermissions(const std::string& path, unsigned mode);
// Whether the process runs with effective user id 0.
bool isSuperuser();
}  // namespace FileStatus
