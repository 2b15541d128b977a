// The folding of rows the full-text index lacks, learnt from the tokenizer as texts need it, is
// the folding the tokenizer gives when it reads every character in one text.
#include "library/TrigramFold.h"
#include "platform/formats/SqliteDb.h"
#include "platform/formats/Unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The characters of well-formed UTF-8.
std::u32string decoded(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = uint8_t(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) c = (c << 6) | (uint8_t(text[i + k]) & 0x3F);
    out += c;
    i += length;
  }
  return out;
}

}  // namespace

TEST(TrigramFold, FoldsEveryCharacterAsTheTokenizerReadingThemAllAtOnce) {
  std::vector<char32_t> characters;
  std::string text;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) continue;
    characters.push_back(c);
    Unicode::appendUtf8(text, c);
  }
  // Each trigram's first character is the fold of the character it starts at; the last trigram
  // gives the last two.
  std::u32string folds;
  std::u32string last;
  auto db = SqliteDb::open(":memory:");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->tokenize("trigram", text, [&](std::string_view token) {
    last = decoded(token);
    folds += last.at(0);
  }));
  ASSERT_EQ(last.size(), 3u);
  folds += last.substr(1);
  ASSERT_EQ(folds.size(), characters.size());
  size_t differ = 0;
  for (size_t i = 0; i < characters.size(); ++i) {
    std::string one;
    Unicode::appendUtf8(one, characters[i]);
    if (TrigramFold::folded(one) != std::u32string(1, folds[i]) && ++differ <= 10) {
      ADD_FAILURE() << "U+" << std::hex << uint32_t(characters[i]) << " folds to U+"
                    << uint32_t(TrigramFold::folded(one).at(0)) << ", the tokenizer to U+" << uint32_t(folds[i]);
    }
  }
  EXPECT_EQ(differ, 0u);
  // Within a text, after a NUL nothing is read.
  EXPECT_EQ(TrigramFold::folded("\xC3\x89t\xC3\xA9\0X"), U"\u00E9t\u00E9");
}
