#include "platform/os/DesktopTrash.h"

#include "platform/os/FileIO.h"
#include "platform/os/Folders.h"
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
