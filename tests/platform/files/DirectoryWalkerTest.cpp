/*
 * Runs the walker over small trees built in a temporary folder and gathers what the callback
 * reports into a map, which is then compared whole, so a missing entry fails as surely as an extra
 * one. One test is about path length, the other about the name filter, folders and links.
 */
#include "platform/files/DirectoryWalker.h"

#include "support/LongPaths.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

TEST(DirectoryWalker, ReportsEntriesWhosePathsExceedTheSystemLimit) {
  TempFolder temp;
  std::map<std::string, int64_t> expected;  // path -> size
  // 1100 asks for a path under Linux's PATH_MAX of 4096, 5000 for one beyond it.
  for (size_t bytes : {size_t(1100), size_t(5000)}) {
    const std::string base = temp.file(std::to_string(bytes));
    mkdir(base.c_str(), 0700);
    const std::string folder = LongPaths::makeDeepFolder(base, bytes);
    ASSERT_TRUE(LongPaths::moveInto(temp.write("f", std::string(bytes % 97, 'x')), folder, "a.wav"));
    // The two sizes differ, 1100 % 97 = 33 and 5000 % 97 = 53, so a size reported for the wrong
    // file shows up.
    expected[folder + "/a.wav"] = int64_t(bytes % 97);
  }
  std::map<std::string, int64_t> files;
  int errors = 0;
  DirectoryWalker::Options options;
  options.onError = [&](const std::string&, int) { ++errors; };
  EXPECT_TRUE(DirectoryWalker::walk(temp.path(), options, [&](const DirectoryWalker::Entry& entry) {
    // An entry without a size is stored as -1, which matches neither expected size.
    if (entry.isRegularFile) files[entry.path] = entry.size.value_or(-1);
  }));
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(files, expected);
}

// Files the caller does not want are left out whatever the listing says of them; folders are
// reported and entered whatever their name, and a link reports what it leads to.
TEST(DirectoryWalker, ReportsOnlyTheWantedFilesAndEveryFolder) {
  TempFolder temp;
  temp.write("a.wav", "abc");
  temp.write("notes.txt", "x");
  temp.write("x.wav/inner.wav", "x");
  temp.write("x.wav/inner.txt", "x");
  ASSERT_EQ(symlink(temp.file("a.wav").c_str(), temp.file("link.wav").c_str()), 0);
  // Both links lead to a.wav, yet link.txt must be missing from the result: the filter judges the
  // link's own name, not its target's.
  ASSERT_EQ(symlink(temp.file("a.wav").c_str(), temp.file("link.txt").c_str()), 0);
  DirectoryWalker::Options options;
  options.wantsFile = [](const std::string& name) { return name.ends_with(".wav"); };
  std::map<std::string, std::string> seen;  // name -> kind and size
  EXPECT_TRUE(DirectoryWalker::walk(temp.path(), options, [&](const DirectoryWalker::Entry& entry) {
    std::string kind = entry.isDirectory ? "folder" : entry.isRegularFile ? "file" : "other";
    if (entry.isLink) kind += " link";
    if (entry.size) kind += " " + std::to_string(*entry.size);
    seen[entry.path.substr(temp.path().size() + 1)] = kind;
  }));
  EXPECT_EQ(seen,
            (std::map<std::string, std::string>{
                {"a.wav", "file 3"}, {"link.wav", "file link 3"}, {"x.wav", "folder"}, {"x.wav/inner.wav", "file 1"}}));
}
