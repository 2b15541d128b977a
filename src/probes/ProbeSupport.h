#pragma once
// Shared helpers of the command-line probes: output lines, text and fixture folders (check lines:
// ProbeChecks).
// Probes print only to standard output, one finding per line.
#include <cstdio>
#include <optional>
#include <string>

namespace ProbeSupport {

// Prints one line to standard output and flushes it.
void line(const std::string& text);

// printf-style text of any length.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// A fresh fixture folder under the temporary base: "<word>-<shortName>-<8 chars of a UUID>".
// None when it cannot be made, with the reason in *error.
std::optional<std::string> fixtureFolder(const std::string& word, const std::string& shortName,
                                         std::string* error = nullptr);

}  // namespace ProbeSupport
