#pragma once
// The two spellings of stored paths under "/private" ("/var/x" and "/private/var/x"). Pure text:
// kept so stored paths written either way still compare equal; access checks use real paths.
#include <string>
#include <vector>

namespace PathAliases {

// The path itself first, then its twin spelling when it has one.
std::vector<std::string> pathAliases(const std::string& path);

}  // namespace PathAliases
