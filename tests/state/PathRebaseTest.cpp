/*
 * Checks how a path at or inside one folder is carried over to another, with no result for a path
 * outside. Folders match by whole component, also across the /private spellings and across
 * composed and decomposed letters. With the same folder as source and target, the call serves as
 * an at-or-inside test.
 */
#include "state/PathRebase.h"

#include <gtest/gtest.h>

// The root folder matches itself and nothing below it: / becomes /y, while /x has no result.
TEST(PathRebase, RebaseMovesPathsInsideTheFolderOnly) {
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
    EXPECT_EQ(PathRebase::rebase(c.path, c.from, c.to), c.expected) << c.path << " " << c.from << " " << c.to;
  }
}

// The two spellings differ in bytes and in length, so the remainder can't be cut off by the length
// of the folder as given. A lone \xE9 is not valid UTF-8 and matches just the same bytes.
TEST(PathRebase, ComposedAndDecomposedNamesAreTheSameFolder) {
  const std::string composed = "/Users/a/P/Caf\xC3\xA9";     // é as one letter
  const std::string decomposed = "/Users/a/P/Cafe\xCC\x81";  // e + combining acute
  const struct {
    std::string path;
    std::string from;
    std::string to;
    std::optional<std::string> expected;
  } cases[] = {
      {composed + "/take.wav", decomposed, "/Users/a/P/New", "/Users/a/P/New/take.wav"},
      {decomposed + "/sub/take.wav", composed + "/", "/Users/a/P/New", "/Users/a/P/New/sub/take.wav"},
      {decomposed, composed, composed, composed},
      // The rest keeps the caller's spelling.
      {composed + "/Cafe\xCC\x81.wav", decomposed, "/N", "/N/Cafe\xCC\x81.wav"},
      {composed + "s/take.wav", decomposed, "/N", std::nullopt},
      {"/Users/a/p/caf\xC3\xA9/x", composed, "/N", std::nullopt},  // case still matters
      {"/Users/a/P/Caf\xE9/x", composed, "/N", std::nullopt},      // Latin-1 bytes are another name
      {"/Users/a/P/Caf\xE9/x", "/Users/a/P/Caf\xE9", "/N", "/N/x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PathRebase::rebase(c.path, c.from, c.to), c.expected) << c.path << " " << c.from;
  // The at-or-inside test.
  EXPECT_TRUE(PathRebase::rebase(composed + "/x", decomposed, decomposed));
  // Without a slash after the folder's name this is a sibling, not something inside.
  EXPECT_FALSE(PathRebase::rebase(composed + "x", decomposed, decomposed));
}
