#include "platform/files/WriteFence.h"

#include "platform/files/FileIO.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <functional>

namespace {

// Every change the file layer can make, aimed at one folder; each is refused below a fence and
// leaves the folder exactly as it was.
TEST(WriteFence, NothingBelowAFencedFolderChanges) {
  TempFolder temp;
  const std::string state = temp.file("state"), outside = temp.file("outside");
  for (const auto& folder : {state, outside}) {
    ASSERT_FALSE(FileIO::createDirectories(folder + "/sub"));
    ASSERT_FALSE(FileIO::writeAtomically(folder + "/settings.json", "{}"));
  }
  const std::string source = temp.write("source.txt", "copied");
  struct Change {
    const char* name;
    std::function<bool(const std::string& folder)> fails;
  };
  const Change changes[] = {
      {"write", [](const std::string& f) { return bool(FileIO::writeAtomically(f + "/settings.json", "[]")); }},
      {"new file", [](const std::string& f) { return bool(FileIO::writeJsonAtomically(f + "/new.json", 1)); }},
      {"copy", [&](const std::string& f) { return bool(FileIO::copyFile(source, f + "/copy.txt")); }},
      {"replace", [&](const std::string& f) { return bool(FileIO::replaceWithCopy(source, f + "/settings.json")); }},
      {"folder", [](const std::string& f) { return bool(FileIO::createDirectories(f + "/made/deeper")); }},
      {"remove", [](const std::string& f) { return bool(FileIO::removeFile(f + "/settings.json")); }},
      {"rename", [](const std::string& f) { return bool(FileIO::renameNoReplace(f + "/settings.json", f + "/x")); }},
      {"rename over", [](const std::string& f) { return bool(FileIO::renameReplacing(f + "/sub", f + "/y")); }},
      {"touch", [](const std::string& f) { return bool(FileIO::setModificationTime(f + "/settings.json", 1)); }},
      {"empty", [](const std::string& f) { return bool(FileIO::emptyFolder(f + "/sub")); }},
      {"remove tree", [](const std::string& f) { return bool(FileIO::removeTree(f + "/sub")); }},
      {"open to write",
       [](const std::string& f) {
         int fd = FileIO::openPath(f + "/opened", O_WRONLY | O_CREAT | O_CLOEXEC);
         if (fd >= 0) ::close(fd);
         return fd < 0;
       }},
  };
  WriteFence::close(state + "/sub/..");  // compared after ".." is resolved
  auto listing = [](const std::string& folder) {
    auto names = FileIO::list(folder).value_or(std::vector<std::string>{});
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing(state);
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    EXPECT_TRUE(change.fails(state));
    EXPECT_EQ(listing(state), before);
    EXPECT_EQ(FileIO::read(state + "/settings.json"), "{}");
  }
  // A folder beside it, even one whose name begins the same way, is written as ever.
  EXPECT_FALSE(WriteFence::refusal(temp.file("stateful")));
  EXPECT_FALSE(changes[0].fails(outside));
  EXPECT_EQ(FileIO::read(outside + "/settings.json"), "[]");
  EXPECT_EQ(*WriteFence::refusal(state + "/settings.json"),
            state + " is not written in this run: another process may own it");
  WriteFence::openAllForTest();
}

}  // namespace
