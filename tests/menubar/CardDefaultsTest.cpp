// The card's user defaults share the file with other keys and survive a damaged file.
#include "menubar/CardDefaults.h"
#include "platform/files/FileIO.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace {

TEST(CardDefaults, ReadsFlagsAndWritesNumbersBesideOtherKeys) {
  TempFolder folder;
  std::string path = folder.path() + "/QUENDRAL/defaults.json";
  EXPECT_FALSE(CardDefaults::flag(path, "menuBarLeadInPair"));  // no file
  CardDefaults::setNumber(path, "compFadeLast_in", 2.5);
  folder.write("QUENDRAL/defaults.json", R"({"menuBarLeadInPair": true, "other": "kept", "compFadeLast_in": 2.5})");
  EXPECT_TRUE(CardDefaults::flag(path, "menuBarLeadInPair"));
  CardDefaults::setNumber(path, "compFadeLast_out", 4);
  EXPECT_TRUE(CardDefaults::flag(path, "menuBarLeadInPair"));
  std::ifstream in(path);
  auto saved = nlohmann::json::parse(in);
  EXPECT_EQ(saved["other"], "kept");
  EXPECT_EQ(saved["compFadeLast_out"], 4.0);

  folder.write("QUENDRAL/defaults.json", R"({"menuBarLeadInPair": "yes")");
  EXPECT_FALSE(CardDefaults::flag(path, "menuBarLeadInPair"));

  // Writing a value nested this deep back out would overflow the stack.
  folder.write("QUENDRAL/defaults.json",
               R"({"menuBarLeadInPair": true, "deep": )" + std::string(200000, '[') + std::string(200000, ']') + "}");
  EXPECT_FALSE(CardDefaults::flag(path, "menuBarLeadInPair"));
  CardDefaults::setNumber(path, "compFadeLast_in", 1);
  EXPECT_EQ(nlohmann::json::parse(*FileIO::read(path))["compFadeLast_in"], 1.0);
}

}  // namespace
