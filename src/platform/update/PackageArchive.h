#pragma once
// Unpacks an update archive (any format libarchive reads) into a folder, refusing the whole
// archive before anything is written when one entry is unsafe: an absolute name, a ".." step, a
// link that leads outside, a special file, or more declared bytes than allowed.
#include "platform/files/Failure.h"

#include <cstdint>
#include <optional>
#include <string>

namespace PackageArchive {

struct Entry {
  enum class Type { file, directory, symlink, hardlink, other };
  std::string path;
  Type type = Type::file;
  std::string linkTarget;  // for links
  int64_t size = 0;        // declared
};

// Why the entry may not be unpacked, or none. Pure.
std::optional<std::string> entryProblem(const Entry& entry);

// None when every entry was checked and then unpacked below folder (which must exist and be
// empty), otherwise why not.
Failure unpack(const std::string& archive, const std::string& folder, int64_t maximumBytes);

}  // namespace PackageArchive
