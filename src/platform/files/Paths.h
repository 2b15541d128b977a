#pragma once
// Path text helpers: lexical standardisation (no file-system access) and real paths.
#include <optional>
#include <string>
#include <vector>

namespace Paths {

// "." and ".." resolved, repeated and trailing slashes removed; relative paths stay relative.
// ".." above the root stays at the root. No symbolic link is followed.
std::string standardized(const std::string& path);

// The canonical path with every symbolic link resolved, or none when the path (or, for a
// missing leaf, its parent) does not exist. A missing leaf is appended to its parent's real path.
std::optional<std::string> realPath(const std::string& path);

// The path as the file system resolves it, for access checks: the existing leading part with every
// symbolic link followed (".." taken after the link, as the kernel does), then the components that
// do not exist yet, standardised. None for a relative path, or when an existing component cannot
// be resolved (a dangling link, a loop, no permission), since it might lead anywhere.
std::optional<std::string> resolved(const std::string& path);

std::string lastComponent(const std::string& path);
std::string parent(const std::string& path);
std::string join(const std::string& folder, const std::string& name);
// File name without its last extension ("a.b.wav" -> "a.b").
std::string stem(const std::string& path);
// Last extension without the dot, as written; empty when none.
std::string extension(const std::string& path);

// The longest start of `text` within `maxBytes` bytes that does not split a UTF-8 character.
std::string prefixWithinBytes(const std::string& text, size_t maxBytes);
// The stem as it is up to `maxBytes` bytes; a longer one cut at a character boundary and ended
// with "~" and eight hexadecimal digits of a hash of the whole stem, `maxBytes` in all, so names
// made from it stay short however long the original was and still tell stems apart.
std::string boundedStem(const std::string& path, size_t maxBytes = 48);

bool hasPrefixFolder(const std::string& path, const std::string& folder);

}  // namespace Paths
