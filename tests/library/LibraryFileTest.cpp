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
