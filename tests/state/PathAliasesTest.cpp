/*
 * Checks that a path under /var, /tmp or /etc is listed with its /private twin, and the other way
 * round, the given spelling first.
 */
#include "state/PathAliases.h"

#include <gtest/gtest.h>

// Prefixes count by whole component, so /variable and /tmpfoo/a stand alone, as does /private
// itself.
TEST(PathAliases, TwinSpellingsUnderPrivate) {
  using List = std::vector<std::string>;
  const struct {
    const char* path;
    List expected;
  } cases[] = {
      {"/var/folders/x", {"/var/folders/x", "/private/var/folders/x"}},
      {"/tmp", {"/tmp", "/private/tmp"}},
      {"/etc/hosts", {"/etc/hosts", "/private/etc/hosts"}},
      {"/private/tmp/a", {"/private/tmp/a", "/tmp/a"}},
      {"/private/Users/a", {"/private/Users/a", "/Users/a"}},
      {"/variable", {"/variable"}},
      {"/tmpfoo/a", {"/tmpfoo/a"}},
      {"/private", {"/private"}},
      {"/Users/a/Music", {"/Users/a/Music"}},
      {"var/x", {"var/x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(PathAliases::pathAliases(c.path), c.expected) << c.path;
}
