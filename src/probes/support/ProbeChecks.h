#pragma once
// The check lines and failure count of a probe, in one of the shapes probes print:
//   state:    "  PASS  <text>" or "  FAIL  <text>", with "  (<detail>)" after either when there
//             is a detail; verdict "<name>: PASS" or "<name>: <n> FAIL".
//   bracketed: as state, but the detail shows only on a failure, as "  [<detail>]".
//   counting: "PASS <label>", or "FAIL <label> <detail>"; verdict "<name>: PASS" or
//             "<name>: FAIL <n>".
// Details of the counting shape are written in the bracketed notation of describe().
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class ProbeChecks {
 public:
  enum class Shape { state, counting, bracketed };
  explicit ProbeChecks(Shape shape) : shape_(shape) {}

  // Prints the check's line; a failed check counts.
  void check(bool ok, const std::string& text, const std::string& detail = "");
  // A failure that printed its own line (a fixture that would not open, say).
  void countFailure() { ++failed_; }
  // A check whose components do not exist yet: "  SKIP  <text> (odottaa: <reason>)", neither a
  // pass nor a failure.
  void skip(const std::string& text, const std::string& reason);
  int failed() const { return failed_; }
  // Prints the verdict line of the shape; returns the exit status 0 or 1.
  int verdict(const std::string& name) const;

  static std::string describe(const std::map<std::string, int64_t>& counts);
  static std::string describe(const std::vector<std::string>& texts);
  static std::string describe(const std::optional<int64_t>& value);
  static std::string describe(const std::optional<std::string>& value);
  static std::string describe(const std::optional<bool>& value);
  // Items already described, in brackets.
  static std::string list(const std::vector<std::string>& described);

 private:
  Shape shape_;
  int failed_ = 0;
};
