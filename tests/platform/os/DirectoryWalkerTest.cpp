#include "platform/os/DirectoryWalker.h"

#include "support/LongPaths.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

TEST(DirectoryWalker, ReportsEntriesWhosePathsExceedTheSystemLimit) {
  TempFolder temp;
  std::map<std::string, int64_t> expected;  // path -> size
  for (size_t bytes : {size_t(1100), size_t(5000)}) {
    const std::string base = temp.file(std::to_string(bytes));
    mkdir(base.c_str(), 0700);
    const std::string folder = LongPaths::makeDeepFolder(base, bytes);
    ASSERT_TRUE(LongPaths::moveInto(temp.write("f", std::string(bytes % 97, 'x')), folder, "a.wav"));
    expected[folder + "/a.wav"] = int64_t(bytes % 97);
  }
  std::map<std::string, int64_t> files;
  int errors = 0;
  DirectoryWalker::Options options;
  options.onError = [&](const std::string&, int) { ++errors; };
  EXPECT_TRUE(DirectoryWalker::walk(temp.path(), options, [&](const DirectoryWalker::Entry& entry) {
    if (entry.isRegularFile) files[entry.path] = entry.size.value_or(-1);
  }));
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(files, expected);
}
