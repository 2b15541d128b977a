#include "library/LibraryFile.h"

#include <gtest/gtest.h>

TEST(LibraryFile, RoundTripAndRequiredKeys) {
  LibraryFile file{"a.wav", "/x/a.wav", "x", "WAV", 10, 1.5, 48000, 24, 2, 1700000000};
  auto back = LibraryFile::fromJson(file.toJson());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->toJson(), file.toJson());

  auto json = file.toJson();
  json.erase("modifiedAt");
  EXPECT_EQ(LibraryFile::fromJson(json)->modifiedAt, 0);
  json = file.toJson();
  json.erase("sizeBytes");
  EXPECT_FALSE(LibraryFile::fromJson(json));
  json = file.toJson();
  json["channels"] = "2";
  EXPECT_FALSE(LibraryFile::fromJson(json));
  EXPECT_FALSE(LibraryFolder::fromJson({{"name", "x"}}));
}

TEST(LibraryFile, PathsThatAreNotUtf8SurviveJson) {
  LibraryFile file{"\xA9.wav", "/x/caf\xE9/\xA9.wav", "caf\xE9", "WAV", 10, 1, 48000, 24, 2, 0};
  std::string text;
  ASSERT_NO_THROW(text = file.toJson().dump());
  auto back = LibraryFile::fromJson(nlohmann::json::parse(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->path, file.path);
  EXPECT_EQ(back->name, file.name);
  EXPECT_EQ(back->folderName, file.folderName);
  LibraryFolder folder{"caf\xE9", "/x/caf\xE9"};
  auto folderBack = LibraryFolder::fromJson(nlohmann::json::parse(folder.toJson().dump()));
  ASSERT_TRUE(folderBack);
  EXPECT_EQ(folderBack->path, folder.path);
}
