#pragma once
// Check lines of the counting probes: "PASS <label>", or "FAIL <label> <detail>" which also
// counts a failure. Details are printed in the bracketed notation of the probes' outputs.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class CountingChecks {
 public:
  void check(const std::string& label, bool ok, const std::string& detail);
  int failed() const { return failed_; }
  // "<name>: PASS" or "<name>: FAIL <n>"; returns the exit status 0 or 1.
  int verdict(const std::string& name) const;

  static std::string describe(const std::map<std::string, int64_t>& counts);
  static std::string describe(const std::vector<std::string>& texts);
  static std::string describe(const std::optional<int64_t>& value);
  static std::string describe(const std::optional<std::string>& value);
  static std::string describe(const std::optional<bool>& value);
  // Items already described, in brackets.
  static std::string list(const std::vector<std::string>& described);

 private:
  int failed_ = 0;
};
