#include "platform/formats/KeyedHash.h"
#include "platform/formats/NumberText.h"
#include "platform/formats/Sha256.h"
#include "platform/formats/Unicode.h"
#include "platform/formats/Uuid.h"
#include "platform/queues/TimeStamp.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <regex>

TEST(KeyedHash, MatchesThePublishedSipHashVectors) {
  KeyedHash::Key key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  std::string message;
  for (int i = 0; i < 15; ++i) message.push_back(char(i));
  EXPECT_EQ(KeyedHash::hash("", key), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(KeyedHash::hash(message, key), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(KeyedHash::hash(message.substr(0, 8), key), 0x93f5f5799a932462ULL);
  EXPECT_EQ(KeyedHash::hash("abc"), KeyedHash::hash("abc"));
}

TEST(Sha256, MatchesThePublishedVectors) {
  EXPECT_EQ(Sha256::hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256::hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Unicode, Rules) {
  const std::string composed = "\xC3\xA9";     // é
  const std::string decomposed = "e\xCC\x81";  // e + combining acute
  EXPECT_TRUE(Unicode::canonicallyEqual(composed, decomposed));
  EXPECT_FALSE(Unicode::canonicallyEqual(composed, "\xC3\x89"));  // É: case still matters
  EXPECT_EQ(Unicode::nfc(decomposed), composed);
  EXPECT_EQ(Unicode::graphemeCount(decomposed + "a"), 2u);
  EXPECT_EQ(Unicode::graphemeCount("\xF0\x9F\x87\xAB\xF0\x9F\x87\xAE"), 1u);  // a flag is one character
  EXPECT_EQ(Unicode::prefixGraphemes(decomposed + "bc", 2), decomposed + "b");
  EXPECT_EQ(Unicode::lowercased("\xE1\xBA\x9E"), "\xC3\x9F");  // ẞ -> ß
  EXPECT_EQ(Unicode::lowercased("\xC4\xB0"), "i\xCC\x87");     // İ -> i + dot
  EXPECT_LT(Unicode::localizedCompare("apple", "Banana"), 0);
  EXPECT_EQ(Unicode::localizedCompare("same", "same"), 0);
  EXPECT_TRUE(Unicode::isValidUtf8(composed));
  EXPECT_FALSE(Unicode::isValidUtf8("\xC3"));
}

TEST(TimeStamp, FollowsTheCurrentTimeZone) {
  std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
  bool had = std::getenv("TZ") != nullptr;
  auto date = TimeStamp::fromSecondsSince1970(86400.0 * 365 + 3723.9);
  setenv("TZ", "UTC0", 1);
  EXPECT_EQ(TimeStamp::stamp(date), "19710101-010203");
  setenv("TZ", "JST-9", 1);
  EXPECT_EQ(TimeStamp::stamp(date), "19710101-100203");
  setenv("TZ", "UTC0", 1);
  EXPECT_EQ(TimeStamp::stamp(TimeStamp::fromSecondsSince1970(-0.5)), "19691231-235959");
  if (had) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

TEST(TextAndIds, NumbersAndUuids) {
  EXPECT_EQ(NumberText::shortest(0.1), "0.1");
  EXPECT_EQ(NumberText::shortest(5), "5");
  EXPECT_TRUE(std::regex_match(Uuid::make(),
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
  EXPECT_NE(Uuid::make(), Uuid::make());
}
