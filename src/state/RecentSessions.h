#pragma once
// What may be in the list of recent sessions: no empty paths, none of the application's own files
// (the support folder and everything in it, the Default Session file) and no second spelling of a
// path already listed. Pure functions; they touch no file.
#include <optional>
#include <string>
#include <vector>

namespace RecentSessions {

// The comparison key of a path: absolute (relative paths are taken from the current folder),
// "." and ".." resolved, without trailing slashes. Links are not resolved.
std::string normalized(const std::string& path);

// appSupport none: the application's support folder.
bool isInternal(const std::string& path, const std::optional<std::string>& templatePath,
                const std::optional<std::string>& appSupport = std::nullopt);

// The list without empty paths, internal paths and later duplicates, entries kept as given and in
// their order.
std::vector<std::string> sanitized(const std::vector<std::string>& paths,
                                   const std::optional<std::string>& templatePath,
                                   const std::optional<std::string>& appSupport = std::nullopt);

// The list with path recorded at the front (as given, any other spelling of it dropped), cleaned
// as by sanitized and cut to limit entries. An internal path is not recorded.
std::vector<std::string> recording(const std::string& path, const std::vector<std::string>& list,
                                   const std::optional<std::string>& templatePath,
                                   const std::optional<std::string>& appSupport, size_t limit);

// How many entries the stored list keeps.
inline constexpr size_t storedLimit = 100;

// The stored list after a session at path was loaded or written, or none when it stays as it is
// (path already first, in the same text, or recording changes nothing).
std::optional<std::vector<std::string>> afterUse(const std::string& path, const std::vector<std::string>& stored,
                                                 const std::optional<std::string>& templatePath);

// Menu titles, one per path: the file name without its extension, and where names repeat, " — "
// and one, then two parent folders, then the whole path.
std::vector<std::string> menuTitles(const std::vector<std::string>& paths);

}  // namespace RecentSessions
