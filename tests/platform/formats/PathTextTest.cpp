#include "platform/formats/PathText.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

TEST(PathText, AnyBytesSurviveAJsonRoundTrip) {
  struct Case {
    const char* name;
    std::string bytes;
    bool unchanged;  // valid UTF-8 stands as it is
  } cases[] = {
      {"ascii", "/music/a.wav", true},
      {"utf-8", "/m/caf\xC3\xA9/\xE2\x80\x94/\xF0\x9F\x8E\xB5.wav", true},
      {"latin-1 byte", "/m/caf\xA9/x.wav", false},
      {"lone lead byte at the end", "/m/\xC3", false},
      {"overlong slash", "/m/\xC0\xAF", false},
      {"encoded surrogate", "/m/\xED\xA0\x80", false},
      {"past U+10FFFF", "/m/\xF4\x90\x80\x80", false},
      {"text that looks like an escape", std::string("/m/\0\xC2\xA9", 6), false},
      {"every high byte",
       [] {
         std::string s;
         for (int b = 0x80; b <= 0xFF; ++b) s += char(b);
         return s;
       }(),
       false},
  };
  for (const auto& c : cases) {
    std::string text = PathText::toJson(c.bytes);
    EXPECT_EQ(text == c.bytes, c.unchanged) << c.name;
    std::string dumped;
    ASSERT_NO_THROW(dumped = nlohmann::json(text).dump()) << c.name;
    auto back = PathText::fromJson(nlohmann::json::parse(dumped).get<std::string>());
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(*back, c.bytes) << c.name;
  }
}

TEST(PathText, MalformedEscapesAreRefused) {
  for (const std::string& text :
       {std::string("/a\0", 3), std::string("/a\0b", 4), std::string("/a\0\xC4\x80", 5), std::string("/a\0\xC2", 4)}) {
    EXPECT_FALSE(PathText::fromJson(text)) << nlohmann::json(text).dump();
  }
}
