#pragma once
// File URLs as the web view reports them ("file:///a/b%20c.html#x").
#include <optional>
#include <string>

namespace FileURL {

// The path of a file URL, percent-decoded, without query or fragment; none for another scheme,
// a host other than "localhost", or a path that is not absolute.
std::optional<std::string> path(const std::string& url);
// The file URL of an absolute path, with the characters URLs reserve percent-encoded.
std::string fromPath(const std::string& path);
// The scheme in lower case, empty when the text has none.
std::string scheme(const std::string& url);

}  // namespace FileURL
