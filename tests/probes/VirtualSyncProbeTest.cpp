/*
 * Checks the one-line summary of a soundstack tree, its keys and its number of stacks, first on
 * hand-made JSON and then on the tree the library builds from disk.
 */
#include "probes/VirtualSyncProbe.h"

#include "compose/SoundstackLibrary.h"
#include "platform/files/FileIO.h"

#include <gtest/gtest.h>

using nlohmann::json;

TEST(VirtualSyncProbe, TreeLineCountsStacksOnlyWhenTheyAreAListOfObjects) {
  const struct {
    const char* name;
    // Keys come out in alphabetical order, because a json object keeps them sorted. A count of -1
    // means the stacks are unusable, and one bad entry is enough: an object and a 1 give -1, not
    // 1.
    json tree;
    std::string line;
  } cases[] = {
      {"no stacks", json{{"rootPath", "/r"}, {"folders", json::array()}, {"stacks", json::array()}},
       R"(tree keys: ["folders","rootPath","stacks"] stacks: 0)"},
      {"two stacks", json{{"stacks", json::array({json{{"name", "a"}}, json{{"name", "b"}}})}},
       R"(tree keys: ["stacks"] stacks: 2)"},
      {"stacks missing", json::object(), "tree keys: [] stacks: -1"},
      {"stacks not a list", json{{"stacks", "x"}}, R"(tree keys: ["stacks"] stacks: -1)"},
      {"an entry not an object", json{{"stacks", json::array({json::object(), 1})}},
       R"(tree keys: ["stacks"] stacks: -1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(VirtualSyncProbe::treeLine(c.tree), c.line) << c.name;
}

TEST(VirtualSyncProbe, TreeLineOfTheSoundstackFolderCountsTheSavedStacks) {
  // The library's root is shared rather than a fresh temporary folder, so it is emptied first;
  // otherwise stacks saved earlier would raise the count above 1.
  ASSERT_FALSE(FileIO::removeTree(SoundstackLibrary::rootDirectory()));
  ASSERT_TRUE(SoundstackLibrary::save({}, std::nullopt, "Beat"));
  EXPECT_EQ(VirtualSyncProbe::treeLine(SoundstackLibrary::tree()),
            R"(tree keys: ["folders","rootPath","stacks"] stacks: 1)");
  FileIO::removeTree(SoundstackLibrary::rootDirectory()).ignore("clean-up of the test soundstack folder");
}
