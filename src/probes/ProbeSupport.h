#pragma once
// Shared helpers of the command-line probes: output lines, check bookkeeping and fixture folders.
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

// Puts a rendered file at an absolute destination (moved or copied), replacing a file there but
// never a folder; prints the reason and returns false when it cannot.
bool devKeepFile(const std::string& destination, const std::string& rendered, bool move);

// Counts checks and prints "  PASS  text" / "  FAIL  text" lines.
class Checks {
 public:
  void check(bool ok, const std::string& text);
  // A check that could not run counts as a failure, never as a pass.
  void cannotRun(const std::string& text);
  // A check whose components do not exist yet: "  SKIP  text (odottaa: reason)", neither a pass
  // nor a failure.
  void skip(const std::string& text, const std::string& reason);
  int skipped() const { return skipped_; }
  int failed() const { return failed_; }
  int passed() const { return passed_; }
  // "<name>: PASS" or "<name>: <n> FAIL"; returns 0 or 1.
  int verdict(const std::string& name) const;

 private:
  int failed_ = 0;
  int passed_ = 0;
  int skipped_ = 0;
};

}  // namespace ProbeSupport
