#pragma once
// Shared helpers of the command-line probes: output lines, text and fixture folders (check lines:
// ProbeChecks).
// Probes print only to standard output, one finding per line.
#include "platform/files/Expected.h"
#include "platform/files/FileIO.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace ProbeSupport {

// Prints one line to standard output and flushes it.
void line(const std::string& text);

// printf-style text of any length.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// A double as its shortest round-trip decimal, always with a fraction ("96000.0").
std::string decimalText(double value);

// Writes one channel of float samples to `path` (WAV, or CAF or AIFF-C by the extension) through
// a temporary file beside it, so a failure never costs a file already there. False when nothing
// was written (the temporary file is removed).
bool writeMonoFile(const std::vector<float>& samples, double rate, const std::string& path);

// A fresh fixture folder under the temporary base: "<word>-<shortName>-<8 chars of a UUID>".
// None when it cannot be made, with the reason in *error.
std::optional<std::string> fixtureFolder(const std::string& word, const std::string& shortName,
                                         std::string* error = nullptr);

// Puts a rendered file at an absolute destination (moved or copied), replacing a file there but
// never a folder; prints the reason and returns false when it cannot.
bool devKeepFile(const std::string& destination, const std::string& rendered, bool move);

// A fixture step the later checks stand on: when it failed, prints a FAIL line saying where and
// why and ends the probe with status 1, since its checks would no longer mean anything.
void require(const FileIO::Failure& step, const char* file = __builtin_FILE(), int lineNumber = __builtin_LINE());
// The same for a step that gives back a value, which it answers.
template <class T>
T require(Expected<T> step, const char* file = __builtin_FILE(), int lineNumber = __builtin_LINE()) {
  require(step.failure(), file, lineNumber);
  return std::move(*step);
}

}  // namespace ProbeSupport
