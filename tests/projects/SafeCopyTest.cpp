#include "projects/SafeCopy.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> found;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") found.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(found.begin(), found.end());
  return found;
}

struct Folders {
  TempFolder source;
  TempFolder destination;
};

}  // namespace

TEST(SafeCopy, TakenNamesGetTheNextNumberBeforeTheExtension) {
  struct Case {
    const char* name;
    std::vector<std::string> existing;
    std::string asked;
    std::string expected;
  } cases[] = {
      {"free name", {}, "kick.wav", "kick.wav"},
      {"taken once", {"kick.wav"}, "kick.wav", "kick 2.wav"},
      {"taken twice", {"kick.wav", "kick 2.wav"}, "kick.wav", "kick 3.wav"},
      {"no extension", {"kick"}, "kick", "kick 2"},
      {"leading dot is not an extension", {".kick"}, ".kick", ".kick 2"},
  };
  for (const auto& c : cases) {
    Folders folders;
    for (const auto& name : c.existing) folders.destination.write(name, "old");
    std::string source = folders.source.write("source.wav", "new bytes");
    std::string made = SafeCopy::copy(source, folders.destination.path(), c.asked);
    EXPECT_EQ(made, folders.destination.file(c.expected)) << c.name;
    EXPECT_EQ(contents(made), "new bytes") << c.name;
    for (const auto& name : c.existing) EXPECT_EQ(contents(folders.destination.file(name)), "old") << c.name;
  }
}

TEST(SafeCopy, RefusesBadRequestsAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    bool sourceIsFolder;
    bool destinationMissing;
    std::optional<std::string> asked;
  } cases[] = {
      {"name with a slash", false, false, std::string("a/b.wav")},
      {"dot dot", false, false, std::string("..")},
      {"empty name", false, false, std::string()},
      {"missing destination folder", false, true, std::nullopt},
      {"source is a folder", true, false, std::string("copy")},
  };
  for (const auto& c : cases) {
    Folders folders;
    std::string source = folders.source.write("source.wav", "bytes");
    if (c.sourceIsFolder) {
      source = folders.source.file("folder");
      ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
    }
    std::string destination = c.destinationMissing ? folders.destination.file("missing") : folders.destination.path();
    EXPECT_THROW(SafeCopy::copy(source, destination, c.asked), SafeCopy::Failure) << c.name;
    EXPECT_TRUE(names(folders.destination.path()).empty()) << c.name;
    EXPECT_FALSE(SafeCopy::isReserved(folders.destination.file(c.asked.value_or("source.wav")))) << c.name;
  }
}

TEST(SafeCopy, ReportsProgressUpToTheWholeSize) {
  Folders folders;
  std::string bytes(3 * 1024 * 1024 + 17, 'x');
  std::string source = folders.source.write("big.wav", bytes);
  int64_t lastDone = 0;
  int64_t lastTotal = 0;
  SafeCopy::copy(source, folders.destination.path(), std::nullopt, [&](int64_t done, int64_t total) {
    EXPECT_GT(done, lastDone);
    lastDone = done;
    lastTotal = total;
  });
  EXPECT_EQ(lastDone, int64_t(bytes.size()));
  EXPECT_EQ(lastTotal, int64_t(bytes.size()));
  EXPECT_EQ(names(folders.destination.path()), std::vector<std::string>{"big.wav"});
}

TEST(SafeCopy, PendingHoldsCountPerFolderAndReleaseOnce) {
  TempFolder folder;
  auto first = SafeCopy::holdPending(folder.path());
  auto second = SafeCopy::holdPending(folder.path() + "/");
  EXPECT_TRUE(SafeCopy::hasPending(folder.path()));
  first();
  first();
  EXPECT_TRUE(SafeCopy::hasPending(folder.path()));
  second();
  EXPECT_FALSE(SafeCopy::hasPending(folder.path()));
}
