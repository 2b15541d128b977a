#include "platform/files/Paths.h"

#include "support/LongPaths.h"
#include "support/TempFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(Paths, StandardizedResolvesDotsAndSlashesWithoutTheFileSystem) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"/a/b/../c", "/a/c"},
      {"/a/./b/", "/a/b"},
      {"//a//b///", "/a/b"},
      {"/../x", "/x"},
      {"/..", "/"},
      {"/", "/"},
      {"a/../..", ".."},
      {"./a", "a"},
      {"a/b/..", "a"},
      {"", ""},
      {".", "."},
      {"/a/b/../../..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(Paths::standardized(c.input), c.expected) << c.input;
}

TEST(Paths, NameParts) {
  EXPECT_EQ(Paths::stem("/x/a.b.wav"), "a.b");
  EXPECT_EQ(Paths::extension("/x/a.b.WAV"), "WAV");
  EXPECT_EQ(Paths::extension("/x/.hidden"), "");
  EXPECT_EQ(Paths::parent("/a"), "/");
  EXPECT_EQ(Paths::lastComponent("/a/b/"), "b");
  EXPECT_TRUE(Paths::hasPrefixFolder("/a/b/c", "/a/b"));
  EXPECT_FALSE(Paths::hasPrefixFolder("/a/bc", "/a/b"));
}

TEST(Paths, LongNamesAreCutAtCharacterBoundaries) {
  const struct {
    const char* name;
    std::string text;
    size_t bytes;
    std::string expected;
  } cases[] = {
      {"short text stays", "abc", 5, "abc"},
      {"ASCII cut", "abcdef", 4, "abcd"},
      {"a two-byte character is not split", "ab\u00e4\u00e4", 3, "ab"},
      {"a four-byte character is not split", "a\U0001F3B5b", 4, "a"},
      {"whole characters kept", "ab\u00e4\u00e4", 4, "ab\u00e4"},
  };
  for (const auto& c : cases) EXPECT_EQ(Paths::prefixWithinBytes(c.text, c.bytes), c.expected) << c.name;

  EXPECT_EQ(Paths::boundedStem("/x/Pad loop.wav"), "Pad loop");
  const std::string longA = "/x/" + std::string(100, 'a') + "\u00e4A.wav",
                    longB = "/x/" + std::string(100, 'a') + "\u00e4B.wav";
  const std::string a = Paths::boundedStem(longA), b = Paths::boundedStem(longB);
  EXPECT_LE(a.size(), 48u);
  EXPECT_EQ(a.substr(0, 39), std::string(39, 'a'));
  EXPECT_NE(a, b);  // stems that share their start still give different names
  EXPECT_EQ(Paths::boundedStem(longA), a);
}

TEST(Paths, ResolvedFollowsLinksAndKeepsMissingTails) {
  TempFolder temp;
  std::string root = *Paths::realPath(temp.path());
  ASSERT_EQ(mkdir((root + "/inside").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/outside").c_str(), 0700), 0);
  ASSERT_EQ(symlink((root + "/outside").c_str(), (root + "/inside/link").c_str()), 0);
  ASSERT_EQ(symlink((root + "/nowhere").c_str(), (root + "/inside/dangling").c_str()), 0);
  const struct {
    std::string input;
    std::optional<std::string> expected;
  } cases[] = {
      {root + "/inside/link/x.wav", root + "/outside/x.wav"},
      {root + "/inside/link/../secret", root + "/secret"},  // ".." after the link, as the kernel does
      {root + "/inside/missing/deeper/x.wav", root + "/inside/missing/deeper/x.wav"},
      {root + "/inside/missing/../../outside", root + "/outside"},
      {root + "/inside/dangling", std::nullopt},
      {root + "/inside/dangling/x", std::nullopt},
      {"relative/path", std::nullopt},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(Paths::resolved(c.input), c.expected) << c.input;
}

// Paths longer than the kernel takes in one piece resolve by the same rules.
TEST(Paths, ResolvedTakesPathsOfAnyLength) {
  TempFolder temp;
  std::string root = *Paths::realPath(temp.path());
  ASSERT_EQ(mkdir((root + "/outside").c_str(), 0700), 0);
  std::string deep = LongPaths::makeDeepFolder(root, 4900);
  int folder = FileIO::openPath(deep, O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(symlinkat((root + "/outside").c_str(), folder, "link"), 0);
  ASSERT_EQ(symlinkat(("../" + std::string(200, 'd') + "/here").c_str(), folder, "relative"), 0);
  ASSERT_EQ(symlinkat((root + "/nowhere").c_str(), folder, "dangling"), 0);
  close(folder);
  const struct {
    std::string input;
    std::optional<std::string> expected;
  } cases[] = {
      {deep, deep},
      {deep + "/x.wav", deep + "/x.wav"},
      {deep + "/missing/../x.wav", deep + "/x.wav"},
      {deep + "/./../" + std::string(200, 'd') + "/x.wav", deep + "/x.wav"},
      {deep + "/link/x.wav", root + "/outside/x.wav"},
      {deep + "/link/../secret", root + "/secret"},
      {deep + "/relative", std::nullopt},  // its target does not exist
      {deep + "/dangling", std::nullopt},
      {deep + "/x.wav/more", deep + "/x.wav/more"},
  };
  for (const auto& c : cases) EXPECT_EQ(Paths::resolved(c.input), c.expected) << c.input.substr(root.size());
}
