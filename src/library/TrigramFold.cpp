#include "library/TrigramFold.h"

#include <atomic>
#include <memory>
#include <mutex>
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

// What the tokenizer folds each character to, learnt from the tokenizer a block of characters at
// a time, the first time a text holds one of them: the first character of each trigram is the
// fold of the character it starts at. Learning every character at once took half a second.
class FoldTable {
 public:
  char32_t fold(char32_t c) {
    if (c < 128) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    // Written back as at most four bytes of UTF-8, so only 21 bits of a character count.
    if (c > lastCodePoint) return c & 0x1FFFFF;
    const char32_t* block = blocks_[c / blockSize].load(std::memory_order_acquire);
    if (!block) block = learn(c / blockSize);
    return block[c % blockSize] & 0x1FFFFF;
  }

 private:
  static constexpr char32_t blockSize = 256;
  static constexpr size_t blockCount = (lastCodePoint + 1) / blockSize;

  const char32_t* learn(size_t index) {
    std::lock_guard lock(mutex_);
    if (const char32_t* block = blocks_[index].load(std::memory_order_relaxed)) return block;
    auto block = std::make_unique<char32_t[]>(blockSize);
    const char32_t first = char32_t(index) * blockSize;
    std::vector<char32_t> characters;
    std::string text;
    for (char32_t c = first; c < first + blockSize; ++c) {
      block[c - first] = c;
      if (c == 0 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) continue;
      characters.push_back(c);
      Unicode::appendUtf8(text, c);
    }
    // Two characters more, so that every character of the block starts a trigram.
    text += "aa";
    std::vector<char32_t> firsts;
    firsts.reserve(characters.size() + 2);
    if (!db_) db_ = SqliteDb::open(":memory:");
    const bool ok = db_ && db_->tokenize("trigram", text, [&](std::string_view token) {
      const auto* at = reinterpret_cast<const unsigned char*>(token.data());
      firsts.push_back(readCharacter(at, at + token.size()));
    });
    // Otherwise ASCII case alone is folded.
    if (ok && firsts.size() == characters.size()) {
      for (size_t i = 0; i < characters.size(); ++i) block[characters[i] - first] = firsts[i];
    }
    blocks_[index].store(block.get(), std::memory_order_release);
    return (owned_[index] = std::move(block)).get();
  }

  std::mutex mutex_;  // guards the two below
  std::unique_ptr<SqliteDb> db_;
  std::unique_ptr<char32_t[]> owned_[blockCount];
  std::atomic<const char32_t*> blocks_[blockCount] = {};
};

FoldTable& table() {
  static FoldTable instance;
  return instance;
}

void foldInto(std::u32string& out, std::string_view text) {
  FoldTable& fold = table();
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
