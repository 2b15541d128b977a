/*
 * Holds this rebase to moving a path when it is the folder or lies inside it, and to giving no
 * result otherwise.
 */
#include "state/ProjectRename.h"

#include <gtest/gtest.h>

// /a/bb/x.wav starts with the characters of /a/b but is in another folder. A slash at the end of
// either folder changes nothing: /a/b/ to /a/c/ turns /a/b into /a/c.
TEST(ProjectRename, RebaseMovesPathsInsideTheFolderOnly) {
  const struct {
    const char* path;
    const char* from;
    const char* to;
    std::optional<std::string> expected;
  } cases[] = {
      {"/a/b/x.wav", "/a/b", "/a/c", "/a/c/x.wav"},
      {"/a/b", "/a/b/", "/a/c/", "/a/c"},
      {"/a/b/deep/er/x", "/a/b", "/z", "/z/deep/er/x"},
      {"/a/bb/x.wav", "/a/b", "/a/c", std::nullopt},
      {"/a", "/a/b", "/a/c", std::nullopt},
      {"/private/var/p/x", "/var/p", "/var/q", "/private/var/q/x"},  // the twin spelling, paired by place
      {"/var/p/x", "/private/var/p", "/private/var/q", "/var/q/x"},
      {"/private/tmp/p/x", "/tmp/p", "/Users/q", std::nullopt},  // no twin to pair with
      {"/x", "/", "/y", std::nullopt},
      {"/", "/", "/y", "/y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProjectRename::rebase(c.path, c.from, c.to), c.expected) << c.path << " " << c.from << " " << c.to;
  }
}
