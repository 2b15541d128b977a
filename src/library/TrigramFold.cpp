#include "library/TrigramFold.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/formats/SqliteDb.h"
#include "platform/formats/Unicode.h"

namespace {

constexpr char32_t lastCodePoint = 0x10FFFF;

// One character read as SQLite's UTF-8 reader reads it: any run of continuation bytes is taken,
// and what is not a character there becomes U+FFFD.
char32_t readCharacter(const unsigned char*& at, const unsigned char* end) {
  char32_t c = *at++;
  if (c < 0xC0) return c;
  c = c < 0xE0 ? c & 0x1F : c < 0xF0 ? c & 0x0F : c < 0xF8 ? c & 0x07 : c < 0xFC ? c & 0x03 : c < 0xFE ? c & 0x01 : 0;
  while (at < end && (*at & 0xC0) == 0x80) c = (c << 6) + (*at++ & 0x3F);
  if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
  return c;
}

// What the tokenizer folds every character to, learnt by tokenizing all of them in one text:
// the first character of each trigram is the fold of the character it starts at.
class FoldTable {
 public:
  FoldTable() {
    for (char32_t c = 0; c < 128; ++c) ascii_[c] = c >= 'A' && c <= 'Z' ? c + 32 : c;
    std::vector<char32_t> characters;
    std::string text;
    for (char32_t c = 1; c <= lastCodePoint; ++c) {
      if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) continue;
      characters.push_back(c);
      Unicode::appendUtf8(text, c);
    }
    std::vector<char32_t> firsts;
    std::string last;
    firsts.reserve(characters.size());
    auto db = SqliteDb::open(":memory:");
    bool ok = db && db->tokenize("trigram", text, [&](std::string_view token) {
      const auto* at = reinterpret_cast<const unsigned char*>(token.data());
      firsts.push_back(readCharacter(at, at + token.size()));
      last = token;
    });
    if (!ok || firsts.size() + 2 != characters.size()) return;  // ASCII folding alone
    const auto* at = reinterpret_cast<const unsigned char*>(last.data());
    const auto* end = at + last.size();
    readCharacter(at, end);
    firsts.push_back(readCharacter(at, end));
    firsts.push_back(at < end ? readCharacter(at, end) : 0);
    basic_.resize(0x10000);
    for (char32_t c = 0; c < 0x10000; ++c) basic_[c] = c;
    for (size_t i = 0; i < characters.size(); ++i) {
      const char32_t c = characters[i];
      if (c < 0x10000) {
        basic_[c] = firsts[i];
      } else if (firsts[i] != c) {
        other_.emplace_back(c, firsts[i]);
      }
    }
  }

  char32_t fold(char32_t c) const {
    if (c < 128) return ascii_[c];
    if (c < 0x10000) return basic_.empty() ? c : basic_[c];
    auto at = std::lower_bound(other_.begin(), other_.end(), std::make_pair(c, char32_t(0)));
    // Written back as at most four bytes of UTF-8, so only 21 bits of a character count.
    return (at != other_.end() && at->first == c ? at->second : c) & 0x1FFFFF;
  }

 private:
  char32_t ascii_[128];
  std::vector<char32_t> basic_;
  std::vector<std::pair<char32_t, char32_t>> other_;  // ascending
};

const FoldTable& table() {
  static const FoldTable instance;
  return instance;
}

void foldInto(std::u32string& out, std::string_view text) {
  const FoldTable& fold = table();
  out.clear();
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = at + text.size();
  while (at < end) {
    const char32_t c = readCharacter(at, end);
    if (c == 0) break;
    out += fold.fold(c);
  }
}

}  // namespace

namespace TrigramFold {

std::u32string folded(std::string_view text) {
  std::u32string out;
  foldInto(out, text);
  return out;
}

bool holds(std::string_view match, std::string_view name, std::string_view description) {
  thread_local std::u32string phrase, foldedName, foldedDescription;
  bool textsFolded = false;
  // "phrase" AND "phrase" ..., each phrase's quotes doubled.
  for (size_t i = 0; i < match.size();) {
    if (match[i] != '"') {
      ++i;
      continue;
    }
    std::string text;
    for (++i; i < match.size(); ++i) {
      if (match[i] == '"') {
        if (i + 1 < match.size() && match[i + 1] == '"') {
          text += '"';
          ++i;
          continue;
        }
        ++i;
        break;
      }
      text += match[i];
    }
    foldInto(phrase, text);
    if (phrase.size() < 3) return false;
    if (!textsFolded) {
      foldInto(foldedName, name);
      foldInto(foldedDescription, description);
      textsFolded = true;
    }
    if (foldedName.find(phrase) == std::u32string::npos && foldedDescription.find(phrase) == std::u32string::npos) {
      return false;
    }
  }
  return textsFolded;
}

bool addTo(SqliteDb& db) {
  return db.addPredicate("trigram_holds", 3, [](const std::string_view* arguments) {
    return holds(arguments[0], arguments[1], arguments[2]);
  });
}

}  // namespace TrigramFold
