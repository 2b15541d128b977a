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

}  // namespace RecentSessions
