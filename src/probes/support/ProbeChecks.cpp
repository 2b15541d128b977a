/*
 * Turns check results into printed lines and counts the failures, so that the verdict can give the
 * probe's exit status. The shape chosen at construction decides the layout of both the check lines
 * and the verdict. The static describe overloads keep no state; they only build text that a caller
 * can pass as a detail.
 */
#include "probes/support/ProbeChecks.h"

#include "probes/support/ProbeSupport.h"

void ProbeChecks::check(bool ok, const std::string& text, const std::string& detail) {
  // Counted before the shape is looked at, since two of the shapes return early.
  if (!ok) ++failed_;
  if (shape_ == Shape::counting) {
    ProbeSupport::line(ok ? "PASS " + text : "FAIL " + text + " " + detail);
    return;
  }
  if (shape_ == Shape::bracketed) {
    ProbeSupport::line(std::string(ok ? "  PASS  " : "  FAIL  ") + text +
                       (ok || detail.empty() ? "" : "  [" + detail + "]"));
    return;
  }
  ProbeSupport::line(std::string(ok ? "  PASS  " : "  FAIL  ") + text + (detail.empty() ? "" : "  (" + detail + ")"));
}

void ProbeChecks::skip(const std::string& text, const std::string& reason) {
  ProbeSupport::line("  SKIP  " + text + " (odottaa: " + reason + ")");
}

int ProbeChecks::verdict(const std::string& name) const {
  if (failed_ == 0) {
    ProbeSupport::line(name + ": PASS");
    return 0;
  }
  const std::string count = std::to_string(failed_);
  ProbeSupport::line(name + (shape_ == Shape::counting ? ": FAIL " + count : ": " + count + " FAIL"));
  return 1;
}

// Entries come out in key order, because std::map iterates sorted, so equal maps give equal text.
// An empty map gives "[:]", which sets it apart from an empty list's "[]".
std::string ProbeChecks::describe(const std::map<std::string, int64_t>& counts) {
  if (counts.empty()) return "[:]";
  std::string text = "[";
  for (const auto& [name, count] : counts) {
    // A length above 1 means an entry already follows the opening bracket.
    if (text.size() > 1) text += ", ";
    text += "\"" + name + "\": " + std::to_string(count);
  }
  return text + "]";
}

std::string ProbeChecks::describe(const std::vector<std::string>& texts) {
  std::vector<std::string> quoted;
  for (const auto& text : texts) quoted.push_back("\"" + text + "\"");
  return list(quoted);
}

std::string ProbeChecks::describe(const std::optional<int64_t>& value) {
  return value ? "Optional(" + std::to_string(*value) + ")" : "nil";
}

std::string ProbeChecks::describe(const std::optional<std::string>& value) {
  return value ? "Optional(\"" + *value + "\")" : "nil";
}

std::string ProbeChecks::describe(const std::optional<bool>& value) {
  return value ? std::string("Optional(") + (*value ? "true" : "false") + ")" : "nil";
}

std::string ProbeChecks::list(const std::vector<std::string>& described) {
  std::string text = "[";
  for (size_t i = 0; i < described.size(); ++i) text += (i ? ", " : "") + described[i];
  return text + "]";
}
