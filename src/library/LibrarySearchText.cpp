#include "library/LibrarySearchText.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/formats/SqliteDb.h"

namespace {

// Memory stays bounded: at most this many bytes of text (twice while it is read), and 16 to 28
// bytes a row for offsets, ids and positions. Two million rows with names of about 40 bytes
// keep about 130 MB; a bigger library is searched by SQLite alone.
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
  std::vector<uint32_t>().swap(holding_);
}

bool LibrarySearchText::settled(Settling& state, const std::string& stamp, bool everRead, double now) {
  if (state.seen != stamp) {
    state.since = state.seen.empty() && !everRead ? -std::numeric_limits<double>::infinity() : now;
    state.seen = stamp;
  }
  return now - state.since >= settleSeconds;
}

bool LibrarySearchText::refresh(SqliteDb& db, const std::string& stamp, double now, const std::function<bool()>& stop) {
  if (stamp_ == stamp) return !tooBig_;
  if (!settled(settling_, stamp, stamp_.has_value(), now)) return false;
  clear();
  // A commit of another connection between the two reads shows as a row one of them lacks, or
  // in the next stamp.
  const bool done = read(db, stop);
  if (done || tooBig_) stamp_ = stamp;
  return done;
}

bool LibrarySearchText::read(SqliteDb& db, const std::function<bool()>& stop) {
  // The texts in table order (one pass, no seeks), lower() as the search applies it to
  // descriptions; then the name order's rowids from its index, as the name order's pages read it.
  auto texts = db.prepare("SELECT rowid, name_lower, lower(description) FROM files;");
  auto order = db.prepare("SELECT rowid FROM files ORDER BY name COLLATE NOCASE ASC, path ASC;");
  if (!texts || !order) return false;
  std::string text;
  std::vector<uint32_t> starts;
  std::vector<int64_t> rowids;
  bool malformed = false;
  auto step = texts->step();
  for (; step == SqliteStatement::Step::row; step = texts->step()) {
    if (text.size() > largestText || rowids.size() >= largestRows) {
      tooBig_ = true;
      return false;
    }
    starts.push_back(uint32_t(text.size()));
    rowids.push_back(texts->int64(0));
    malformed |= !appendFolded(text, texts->text(1));
    malformed |= !appendFolded(text, texts->text(2));
  }
  if (step != SqliteStatement::Step::done) return false;
  starts.push_back(uint32_t(text.size()));
  text_.reserve(text.size());
  starts_.reserve(starts.size());
  rowids_.reserve(rowids.size());
  for (step = order->step(); step == SqliteStatement::Step::row; step = order->step()) {
    const int64_t rowid = order->int64(0);
    const auto at = std::lower_bound(rowids.begin(), rowids.end(), rowid);
    if (at == rowids.end() || *at != rowid) break;
    const size_t i = size_t(at - rowids.begin());
    starts_.push_back(uint32_t(text_.size()));
    rowids_.push_back(rowid);
    text_.append(text, starts[i], starts[i + 1] - starts[i]);
  }
  if (step != SqliteStatement::Step::done || rowids_.size() != rowids.size()) {
    clear();
    return false;
  }
  starts_.push_back(uint32_t(text_.size()));
  malformed_ = malformed;
  const int64_t last = rowids.empty() ? 0 : rowids.back();
  if (rowids.empty() || (rowids.front() >= 0 && last < rowidsPerRow * int64_t(rowids.size()) + 1024)) {
    positions_.assign(size_t(last) + 1, UINT32_MAX);
    for (size_t i = 0; i < rowids_.size(); ++i) positions_[size_t(rowids_[i])] = uint32_t(i);
  }
  if (!countPieces(stop)) {
    clear();
    return false;
  }
  return true;
}

bool LibrarySearchText::countPieces(const std::function<bool()>& stop) {
  // A one-word count is then known at once, and a scan stops at the last match.
  constexpr size_t bytes = 65536;
  holding_.assign(bytes + 256, 0);
  std::vector<uint32_t> lastRow(bytes + 256, UINT32_MAX);
  const auto* text = reinterpret_cast<const uint8_t*>(text_.data());
  for (size_t row = 0; row < rowids_.size(); ++row) {
    if (row % 65536 == 0 && stop()) return false;
    for (size_t i = starts_[row]; i < starts_[row + 1]; ++i) {
      if (!text[i]) continue;
      // Every text ends with a NUL, so the next byte is there.
      const size_t pieces[] = {bytes + text[i], text[i + 1] ? size_t(text[i]) * 256 + text[i + 1] : bytes + text[i]};
      for (size_t piece : pieces) {
        if (lastRow[piece] != row) {
          lastRow[piece] = uint32_t(row);
          ++holding_[piece];
        }
      }
    }
  }
  return true;
}

std::optional<size_t> LibrarySearchText::rowsHolding(const std::string& word) const {
  if (holding_.empty() || word.empty() || word.size() > 2 || word.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  const auto first = uint8_t(word[0]);
  return holding_[word.size() == 1 ? 65536 + first : size_t(first) * 256 + uint8_t(word[1])];
}

std::optional<std::vector<uint32_t>> LibrarySearchText::matches(const std::vector<std::string>& words,
                                                                size_t limit) const {
  if (!plain(words)) return std::nullopt;
  std::vector<uint32_t> found;
  if (words.empty() || rowids_.empty() || limit == 0) return found;
  // The longest word finds the fewest candidates; the others are tested within each one's row.
  const auto lead = std::max_element(words.begin(), words.end(),
                                     [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  const size_t rows = rowids_.size();
  // memchr looks for the word's rarest byte; a hit is where the word then lies around it.
  size_t anchor = 0;
  for (size_t i = 1; i < lead->size(); ++i) {
    if (holding_[65536 + uint8_t((*lead)[i])] < holding_[65536 + uint8_t((*lead)[anchor])]) anchor = i;
  }
  const char* const text = text_.data();
  size_t at = 0, row = 0;
  while (found.size() < limit && at + lead->size() <= text_.size()) {
    const void* byte = memchr(text + at + anchor, (*lead)[anchor], text_.size() - lead->size() - at + 1);
    if (!byte) break;
    const size_t hit = size_t(static_cast<const char*>(byte) - text) - anchor;
    if (memcmp(text + hit, lead->data(), lead->size()) != 0) {
      at = hit + 1;
      continue;
    }
    const auto offset = uint32_t(hit);
    // Hits come in text order: gallop on from the last row, then search the span found.
    size_t step = 1, end = row + 1;
    while (end < rows && starts_[end] <= offset) {
      row = end;
      step *= 2;
      end = row + step;
    }
    end = std::min(end, rows);
    row = size_t(std::upper_bound(starts_.begin() + long(row), starts_.begin() + long(end) + 1, offset) -
                 starts_.begin()) -
          1;
    if (holds(row, words)) found.push_back(uint32_t(row));
    at = starts_[++row];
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
