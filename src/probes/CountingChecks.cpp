/*
 * Prints one line per check and keeps a running count of the failures, which the closing verdict
 * turns into a summary line and an exit status. The static describe overloads turn values into
 * bracketed text, so a caller has built the detail before it calls check, even when the check then
 * passes.
 */
#include "probes/CountingChecks.h"

#include "probes/ProbeSupport.h"

void CountingChecks::check(const std::string& label, bool ok, const std::string& detail) {
  if (ok) {
    ProbeSupport::line("PASS " + label);
    return;
  }
  ProbeSupport::line("FAIL " + label + " " + detail);
  ++failed_;
}

int CountingChecks::verdict(const std::string& name) const {
  if (failed_ == 0) {
    ProbeSupport::line(name + ": PASS");
    return 0;
  }
  ProbeSupport::line(name + ": FAIL " + std::to_string(failed_));
  return 1;
}

std::string CountingChecks::describe(const std::map<std::string, int64_t>& counts) {
  // An empty map gets its own form, which keeps it apart from the "[]" that an empty list gives.
  if (counts.empty()) return "[:]";
  std::string text = "[";
  for (const auto& [name, count] : counts) {
    // Before the first entry the text is just the opening bracket, so a longer text means that a
    // separator is due.
    if (text.size() > 1) text += ", ";
    text += "\"" + name + "\": " + std::to_string(count);
  }
  return text + "]";
}

std::string CountingChecks::describe(const std::vector<std::string>& texts) {
  std::vector<std::string> quoted;
  for (const auto& text : texts) quoted.push_back("\"" + text + "\"");
  return list(quoted);
}

std::string CountingChecks::describe(const std::optional<int64_t>& value) {
  return value ? "Optional(" + std::to_string(*value) + ")" : "nil";
}

std::string CountingChecks::describe(const std::optional<std::string>& value) {
  return value ? "Optional(\"" + *value + "\")" : "nil";
}

std::string CountingChecks::describe(const std::optional<bool>& value) {
  return value ? std::string("Optional(") + (*value ? "true" : "false") + ")" : "nil";
}

std::string CountingChecks::list(const std::vector<std::string>& described) {
  std::string text = "[";
  for (size_t i = 0; i < described.size(); ++i) text += (i ? ", " : "") + described[i];
  return text + "]";
}
