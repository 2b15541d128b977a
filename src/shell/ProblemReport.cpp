/*
 * Builds the support mail as plain text and packs it into a mailto link, without sending anything
 * itself.
 */
#include "shell/ProblemReport.h"

#include <cctype>
#include <cstdio>

#include "platform/processes/SystemVersion.h"

namespace ProblemReport {
namespace {

std::string encoded(const std::string& text) {
  std::string out;
  for (char raw : text) {
    // A plain char may be negative, which isalnum does not allow. UTF-8 is escaped byte by byte,
    // so "ä" becomes "%C3%A4" and a line break "%0A".
    auto c = static_cast<unsigned char>(raw);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
      continue;
    }
    // Room for the percent sign, two hex digits and the closing null.
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", c);
    out += escape;
  }
  return out;
}

}  // namespace

std::string body(const std::string& marketingVersion, const std::string& stamp, const std::string& system) {
  return "(Describe the problem here / kuvaile ongelma tähän)\n\n\n---\nTAMBRELIX: " + marketingVersion + " (build " +
         stamp + ")\nLinux: " + system;
}

std::string mailLink(const std::string& address, const std::string& text) {
  // Only subject and text are encoded; the address goes in as given.
  return "mailto:" + address + "?subject=" + encoded("TAMBRELIX problem report") + "&body=" + encoded(text);
}

std::string systemText(const std::string& osRelease) { return SystemVersion::prettyName(osRelease).value_or("Linux"); }

}  // namespace ProblemReport
