/*
 * Checks the text of a problem report, the mail link that carries it, and the system name taken
 * from os-release text.
 */
#include "shell/ProblemReport.h"

#include <gtest/gtest.h>

namespace {

TEST(ProblemReport, MailLinkCarriesTheVersionLines) {
  auto body = ProblemReport::body("1.0", "20250301", "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(body,
            "(Describe the problem here / kuvaile ongelma tähän)\n\n\n---\nTAMBRELIX: 1.0 (build 20250301)\n"
            "Linux: Debian GNU/Linux 12 (bookworm)");
  // The letter ä is two bytes in UTF-8 and becomes %C3%A4; the line break becomes %0A.
  EXPECT_EQ(ProblemReport::mailLink("s@x.fi", "a b&c=ä\n"),
            "mailto:s@x.fi?subject=TAMBRELIX%20problem%20report&body=a%20b%26c%3D%C3%A4%0A");
}

TEST(ProblemReport, SystemTextFromOsRelease) {
  // An empty name falls back to Linux, but a lone quote mark is not a pair and stays.
  const std::pair<const char*, const char*> cases[] = {
      {"NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME=Arch\n", "Arch"},
      {"PRETTY_NAME=\"\"\n", "Linux"},
      {"PRETTY_NAME=\"\n", "\""},
      {"", "Linux"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ProblemReport::systemText(text), expected) << text;
}

}  // namespace
