#include "library/LibrarySearchText.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/formats/SqliteDb.h"

namespace {

// Memory stays bounded: at most this many bytes of text (and the rows' offsets and ids, 12 bytes
// a row). Two million rows with names and short descriptions take about 150 MB; a bigger
// library is searched by SQLite alone.
constexpr size_t largestText = size_t(256) << 20;
constexpr size_t largestRows = 4000000;
// The position of each rowid is kept (4 bytes each) while rowids stay below this many per row.
constexpr int64_t rowidsPerRow = 4;

// Valid UTF-8 that SQLite decodes to the same characters: no U+FFFE or U+FFFF (read as U+FFFD),
// and, unless allowed, no U+FFFD itself.
bool plainUtf8(std::string_view text, bool replacementAllowed) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = uint8_t(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > text.size()) return false;
    uint32_t c = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = uint8_t(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) return false;
    if (c == 0xFFFD && !replacementAllowed) return false;
    i += length;
  }
  return true;
}

bool ascii(const std::string& word) {
  return std::all_of(word.begin(), word.end(), [](char c) { return uint8_t(c) < 0x80; });
}

// False when the text is not plain UTF-8.
bool appendFolded(std::string& out, const std::string& text) {
  // LIKE reads a text up to its first NUL and folds ASCII case alone.
  const std::string_view kept(text.data(), std::min(text.size(), text.find('\0')));
  for (char c : kept) out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  out += '\0';
  return ascii(text) || plainUtf8(kept, true);
}

}  // namespace

bool LibrarySearchText::answers(const std::vector<std::string>& words) {
  for (const auto& word : words) {
    if (word.empty()) return false;
    for (char c : word) {
      if (c == '_' || c == '\0' || (c >= 'A' && c <= 'Z')) return false;
    }
    if (!plainUtf8(word, false)) return false;
  }
  return true;
}

void LibrarySearchText::clear() {
  stamp_.reset();
  tooBig_ = false;
  malformed_ = false;
  std::string().swap(text_);
  std::vector<uint32_t>().swap(starts_);
  std::vector<int64_t>().swap(rowids_);
  std::vector<uint32_t>().swap(positions_);
}

bool LibrarySearchText::refresh(SqliteDb& db, const std::string& stamp) {
  if (stamp_ == stamp) return !tooBig_;
  clear();
  // The same order as the name order's pages, so positions are ranks in it; lower() as the
  // search applies it to descriptions.
  auto statement =
      db.prepare("SELECT rowid, name_lower, lower(description) FROM files ORDER BY name COLLATE NOCASE ASC, path ASC;");
  if (!statement) return false;
  std::string text;
  std::vector<uint32_t> starts;
  std::vector<int64_t> rowids;
  bool malformed = false;
  auto step = statement->step();
  for (; step == SqliteStatement::Step::row; step = statement->step()) {
    if (text.size() > largestText || rowids.size() >= largestRows) {
      stamp_ = stamp;
      tooBig_ = true;
      return false;
    }
    starts.push_back(uint32_t(text.size()));
    rowids.push_back(statement->int64(0));
    malformed |= !appendFolded(text, statement->text(1));
    malformed |= !appendFolded(text, statement->text(2));
  }
  if (step != SqliteStatement::Step::done) return false;
  starts.push_back(uint32_t(text.size()));
  text_ = std::move(text);
  starts_ = std::move(starts);
  rowids_ = std::move(rowids);
  malformed_ = malformed;
  const int64_t last = rowids_.empty() ? 0 : *std::max_element(rowids_.begin(), rowids_.end());
  if (last >= 0 && last < rowidsPerRow * int64_t(rowids_.size()) + 1024 &&
      *std::min_element(rowids_.begin(), rowids_.end()) >= 0) {
    positions_.assign(size_t(last) + 1, UINT32_MAX);
    for (size_t i = 0; i < rowids_.size(); ++i) positions_[size_t(rowids_[i])] = uint32_t(i);
  }
  stamp_ = stamp;
  return true;
}

std::optional<std::vector<uint32_t>> LibrarySearchText::matches(const std::vector<std::string>& words,
                                                                size_t limit) const {
  if (!plain(words)) return std::nullopt;
  std::vector<uint32_t> found;
  if (words.empty() || rowids_.empty() || limit == 0) return found;
  // The longest word finds the fewest candidates; the others are tested within each one's row.
  const auto lead = std::max_element(words.begin(), words.end(),
                                     [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  const std::string_view all(text_);
  size_t at = 0;
  while (found.size() < limit) {
    const size_t hit = all.find(*lead, at);
    if (hit == std::string_view::npos) break;
    const auto next = std::upper_bound(starts_.begin(), starts_.end(), uint32_t(hit));
    const size_t row = size_t(next - starts_.begin()) - 1;
    if (holds(row, words)) found.push_back(uint32_t(row));
    at = starts_[row + 1];
  }
  return found;
}

std::optional<std::vector<uint32_t>> LibrarySearchText::among(const std::vector<int64_t>& rowids,
                                                              const std::vector<std::string>& words) const {
  if (!plain(words) || (positions_.empty() && !rowids_.empty())) return std::nullopt;
  // A bit per row puts the positions in order in one pass.
  std::vector<uint64_t> bits((rowids_.size() + 63) / 64);
  size_t marked = 0;
  for (int64_t rowid : rowids) {
    if (rowid < 0 || size_t(rowid) >= positions_.size() || positions_[size_t(rowid)] == UINT32_MAX) {
      return std::nullopt;
    }
    const uint32_t row = positions_[size_t(rowid)];
    if (words.empty() || holds(row, words)) {
      bits[row / 64] |= uint64_t(1) << (row % 64);
      ++marked;
    }
  }
  std::vector<uint32_t> found;
  found.reserve(marked);
  for (size_t i = 0; i < bits.size(); ++i) {
    for (uint64_t b = bits[i]; b; b &= b - 1) found.push_back(uint32_t(i * 64 + size_t(__builtin_ctzll(b))));
  }
  return found;
}

bool LibrarySearchText::plain(const std::vector<std::string>& words) const {
  return !malformed_ || std::all_of(words.begin(), words.end(), ascii);
}

bool LibrarySearchText::holds(size_t row, const std::vector<std::string>& words) const {
  const std::string_view texts = std::string_view(text_).substr(starts_[row], starts_[row + 1] - starts_[row]);
  return std::all_of(words.begin(), words.end(),
                     [&](const std::string& word) { return texts.find(word) != std::string_view::npos; });
}
