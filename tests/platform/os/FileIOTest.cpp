#include "platform/os/FileIO.h"

#include "platform/os/Paths.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder "victim" with a file, and a folder "work" that links to it in several ways.
struct LinkFixture {
  TempFolder temp;
  std::string victim = temp.file("victim");
  std::string work = temp.file("work");
  LinkFixture() {
    mkdir(victim.c_str(), 0700);
    temp.write("victim/keep.txt", "keep");
    mkdir(work.c_str(), 0700);
    temp.write("work/plain.txt", "x");
    mkdir((work + "/sub").c_str(), 0700);
    symlink(victim.c_str(), (work + "/sub/folderLink").c_str());
    symlink((victim + "/keep.txt").c_str(), (work + "/fileLink").c_str());
  }
  bool victimIntact() const { return FileIO::isRegularFile(victim + "/keep.txt"); }
};

}  // namespace

TEST(FileIO, RemoveTreeNeverFollowsALink) {
  LinkFixture f;
  EXPECT_FALSE(FileIO::removeTree(f.work));
  EXPECT_FALSE(FileIO::existsNoFollow(f.work));
  EXPECT_TRUE(f.victimIntact());

  // A link given as the tree itself is removed as a link.
  std::string link = f.temp.file("topLink");
  symlink(f.victim.c_str(), link.c_str());
  EXPECT_FALSE(FileIO::removeTree(link));
  EXPECT_FALSE(FileIO::existsNoFollow(link));
  EXPECT_TRUE(f.victimIntact());
}

TEST(FileIO, EmptyFolderNeverFollowsALink) {
  LinkFixture f;
  EXPECT_FALSE(FileIO::emptyFolder(f.work));
  EXPECT_TRUE(FileIO::isDirectory(f.work));
  EXPECT_EQ(FileIO::list(f.work)->size(), 0u);
  EXPECT_TRUE(f.victimIntact());

  // A link to a folder is refused rather than emptied through.
  std::string link = f.temp.file("topLink");
  symlink(f.victim.c_str(), link.c_str());
  EXPECT_TRUE(FileIO::emptyFolder(link));
  EXPECT_TRUE(f.victimIntact());
}

TEST(FileIO, AtomicJsonWriteIsPrettyAndReplaces) {
  TempFolder temp;
  std::string path = temp.file("a.json");
  EXPECT_FALSE(FileIO::writeJsonAtomically(path, {{"k", 1}}));
  EXPECT_FALSE(FileIO::writeJsonAtomically(path, {{"k", 2}}));
  EXPECT_EQ(*FileIO::read(path), "{\n  \"k\": 2\n}\n");
  EXPECT_EQ(FileIO::list(temp.path())->size(), 1u);  // no temporary left behind
  EXPECT_TRUE(FileIO::writeAtomically(temp.file("missing/a.json"), "x"));
}

TEST(FileIO, CopyAndRenameNeverReplace) {
  TempFolder temp;
  std::string a = temp.write("a", "A");
  std::string b = temp.write("b", "B");
  EXPECT_TRUE(FileIO::copyFile(a, b));
  EXPECT_TRUE(FileIO::renameNoReplace(a, b));
  EXPECT_EQ(*FileIO::read(b), "B");
  EXPECT_FALSE(FileIO::renameNoReplace(a, temp.file("c")));
  EXPECT_EQ(*FileIO::read(temp.file("c")), "A");
  EXPECT_FALSE(FileIO::existsNoFollow(a));
}

TEST(FileIO, SetModificationTime) {
  TempFolder temp;
  std::string a = temp.write("a", "A");
  EXPECT_FALSE(FileIO::setModificationTime(a, 1000000000.25));
  EXPECT_NEAR(*FileIO::modificationTime(a), 1000000000.25, 1e-6);
  EXPECT_TRUE(FileIO::setModificationTime(temp.file("missing"), 1));
}
