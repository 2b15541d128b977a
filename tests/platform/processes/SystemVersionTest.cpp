/*
 * Checks the text that names the operating system. describe() gets the os-release content and
 * kernel release as arguments, so fixed cases cover it; text() reads the running system and is
 * held only to its shape.
 */
#include "platform/processes/SystemVersion.h"

#include <gtest/gtest.h>

TEST(SystemVersion, NameAndKernelRelease) {
  // An empty release leaves no trailing space: the fourth case gives plain "Linux".
  const struct {
    const char* osRelease;
    const char* kernel;
    const char* expected;
  } cases[] = {
      {"NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "6.1.0-18-amd64",
       "Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64"},
      {"PRETTY_NAME='Arch Linux'\n", "6.7.4-arch1-1", "Arch Linux 6.7.4-arch1-1"},
      {"NAME=Nameless\n", "6.1.0", "Linux 6.1.0"},
      {"PRETTY_NAME=\"\"\n", "", "Linux"},
      {"\x01PRETTY_NAME=x\n\xff", "5.10", "Linux 5.10"},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemVersion::describe(c.osRelease, c.kernel), c.expected) << c.osRelease;
}

TEST(SystemVersion, RunningSystemNamesItsKernel) {
  const std::string text = SystemVersion::text();
  EXPECT_NE(text, "Linux");
  EXPECT_NE(text.find(' '), std::string::npos) << text;
}
