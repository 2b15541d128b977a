#include "platform/files/Folders.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

namespace {

// Points TMPDIR at a fresh folder for one test.
struct TmpDirFixture {
  TempFolder temp;
  std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  std::string base = temp.file("TAMBRELIX-" + std::to_string(getuid()));
  TmpDirFixture() { setenv("TMPDIR", temp.path().c_str(), 1); }
  ~TmpDirFixture() { setenv("TMPDIR", saved.c_str(), 1); }
};

}  // namespace

TEST(Folders, TemporaryBaseDecision) {
  using Folders::BaseStatus;
  const struct {
    const char* name;
    BaseStatus status;
    const char* problem;  // nullptr: usable
  } cases[] = {
      {"private folder of the user", {false, true, 1000, 0700}, nullptr},
      {"symbolic link", {true, false, 1000, 0777}, "the temporary folder /t/b is not a real folder"},
      {"regular file", {false, false, 1000, 0600}, "the temporary folder /t/b is not a real folder"},
      {"another user's folder", {false, true, 1001, 0700}, "the temporary folder /t/b belongs to another user"},
      {"readable by the group", {false, true, 1000, 0750}, "the temporary folder /t/b is open to other users"},
      {"writable by anyone", {false, true, 1000, 0777}, "the temporary folder /t/b is open to other users"},
  };
  for (const auto& c : cases) {
    auto problem = Folders::temporaryBaseProblem("/t/b", c.status, 1000);
    if (c.problem) {
      EXPECT_EQ(problem, std::optional<std::string>(c.problem)) << c.name;
    } else {
      EXPECT_FALSE(problem) << c.name;
    }
  }
}

TEST(Folders, TemporaryBaseIsCreatedPrivate) {
  TmpDirFixture f;
  auto base = Folders::temporaryBase();
  ASSERT_TRUE(base);
  EXPECT_EQ(*base, f.base);
  struct stat st;
  ASSERT_EQ(lstat(base->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto exports = Folders::temporaryFolder("TAMBRELIX-Exports");
  ASSERT_TRUE(exports);
  EXPECT_TRUE(FileIO::isDirectory(*exports));
}

TEST(Folders, TemporaryBaseRefusesAPlantedLinkOrAnOpenFolder) {
  {
    TmpDirFixture f;
    std::string elsewhere = f.temp.file("elsewhere");
    mkdir(elsewhere.c_str(), 0700);
    ASSERT_EQ(symlink(elsewhere.c_str(), f.base.c_str()), 0);
    std::string error;
    EXPECT_FALSE(Folders::temporaryBase(&error));
    EXPECT_NE(error.find("not a real folder"), std::string::npos);
    EXPECT_FALSE(Folders::temporaryFolder("TAMBRELIX-Exports"));
    EXPECT_FALSE(FileIO::exists(elsewhere + "/TAMBRELIX-Exports"));
  }
  {
    TmpDirFixture f;
    mkdir(f.base.c_str(), 0700);
    chmod(f.base.c_str(), 0777);
    std::string error;
    EXPECT_FALSE(Folders::temporaryBase(&error));
    EXPECT_NE(error.find("open to other users"), std::string::npos);
  }
}

TEST(Folders, TemporaryBaseRefusesAnotherUsersFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  TmpDirFixture f;
  mkdir(f.base.c_str(), 0700);
  ASSERT_EQ(chown(f.base.c_str(), 65534, 65534), 0);
  std::string error;
  EXPECT_FALSE(Folders::temporaryBase(&error));
  EXPECT_NE(error.find("belongs to another user"), std::string::npos);
}

TEST(Folders, XdgFoldersFollowTheEnvironment) {
  std::string data = std::getenv("XDG_DATA_HOME");
  EXPECT_EQ(Folders::supportFolder(), data + "/QUENDRAL/TAMBRELIX");
  std::string saved = data;
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(Folders::dataHome(), Paths::join(Folders::home(), ".local/share"));
  setenv("XDG_DATA_HOME", saved.c_str(), 1);
}
