#include "platform/files/DesktopTrash.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "support/LongPaths.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

// The test's HOME is a temporary folder, so this is its own Trash.
TEST(DesktopTrash, AFileGoesToTheHomeTrashAndItsPlaceThereIsFound) {
  std::string folder = Folders::home() + "/trash-test";
  std::filesystem::create_directories(folder);
  std::string file = folder + "/kick drum.wav";
  std::string second = folder + "/other.wav";
  for (const auto& path : {file, second}) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("RIFF", f);
    std::fclose(f);
  }
  auto result = DesktopTrash::moveToTrash(file);
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_FALSE(FileIO::exists(file));
  ASSERT_TRUE(result.trashedPath);
  EXPECT_TRUE(FileIO::exists(*result.trashedPath));
  EXPECT_EQ(std::filesystem::path(*result.trashedPath).filename(), "kick drum.wav");

  // The same name again: the Trash keeps both, and each is found where it went.
  std::filesystem::rename(second, file);
  auto again = DesktopTrash::moveToTrash(file);
  ASSERT_TRUE(again.trashedPath);
  EXPECT_NE(*again.trashedPath, *result.trashedPath);
  EXPECT_TRUE(FileIO::exists(*again.trashedPath));

  auto missing = DesktopTrash::moveToTrash(folder + "/none.wav");
  EXPECT_TRUE(missing.error);
  EXPECT_FALSE(DesktopTrash::clearImmutable(*again.trashedPath));  // the flag was not set
}

// A path longer than the kernel takes at once still goes to the home Trash, with an info entry
// naming where it came from; a name taken there gets the next number.
TEST(DesktopTrash, AFileAtAVeryLongPathGoesToTheHomeTrash) {
  std::string folder = Folders::home() + "/long-trash";
  std::filesystem::create_directories(folder);
  std::string deep = LongPaths::makeDeepFolder(folder, 4950);
  std::vector<std::string> trashed;
  for (int i = 0; i < 2; ++i) {
    std::string staged = folder + "/staged.wav";
    ASSERT_EQ(FileIO::writeAtomically(staged, "RIFF" + std::to_string(i)), std::nullopt);
    ASSERT_TRUE(LongPaths::moveInto(staged, deep, "kick.wav"));
    auto result = DesktopTrash::moveToTrash(deep + "/kick.wav");
    ASSERT_FALSE(result.error) << *result.error;
    ASSERT_TRUE(result.trashedPath);
    EXPECT_FALSE(FileIO::existsNoFollow(deep + "/kick.wav"));
    EXPECT_EQ(FileIO::read(*result.trashedPath), "RIFF" + std::to_string(i));
    trashed.push_back(*result.trashedPath);
  }
  std::string trash = Folders::dataHome() + "/Trash";
  EXPECT_EQ(trashed[0], trash + "/files/kick.wav");
  EXPECT_EQ(trashed[1], trash + "/files/kick.wav.2");
  auto info = FileIO::read(trash + "/info/kick.wav.2.trashinfo");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->rfind("[Trash Info]\nPath=" + deep.substr(0, 40), 0), 0u);
  EXPECT_NE(info->find("/kick.wav\nDeletionDate="), std::string::npos);
  EXPECT_TRUE(DesktopTrash::moveToTrash(deep + "/none.wav").error);
}
