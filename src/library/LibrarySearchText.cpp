#include "library/LibrarySearchText.h"

#include <sched.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "library/NameOrder.h"
#include "platform/formats/SqliteDb.h"

namespace {

// Memory stays bounded: at most this many bytes of text (twice while it is read), and 20 to 32
// bytes a row for offsets, ids, folders and positions, and the folders' paths. Two million rows
// with names of about 40 bytes keep about 140 MB; a bigger library is searched by SQLite alone.
constexpr size_t largestText = size_t(256) << 20;
constexpr size_t largestRows = 4000000;
// The position of each rowid is kept (4 bytes each) while rowids stay below this many per row.
constexpr int64_t rowidsPerRow = 4;
// Whether rowids from `least` to `last` among `rows` rows lie close enough for a table by rowid.
bool tableable(int64_t least, int64_t last, size_t rows) {
  return least >= 0 && last >= 0 && last < rowidsPerRow * int64_t(rows) + 1024;
}
// The folders' paths are kept up to this many bytes; past it, offline folders' rows are read from
// the table instead.
constexpr size_t largestFolderText = size_t(64) << 20;
// Counts of rows holding each byte pair, then each byte.
constexpr size_t pairs = 65536;
constexpr size_t pieces = pairs + 256;
// The piece of one byte, or of the pair of bytes that begins `bytes`.
size_t pieceOf(std::string_view bytes) {
  return bytes.size() == 1 ? pairs + uint8_t(bytes[0]) : size_t(uint8_t(bytes[0])) * 256 + uint8_t(bytes[1]);
}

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

bool ascii(std::string_view word) {
  return std::all_of(word.begin(), word.end(), [](char c) { return uint8_t(c) < 0x80; });
}

// False when the text is not plain UTF-8.
bool appendFolded(std::string& out, std::string_view text) {
  // LIKE reads a text up to its first NUL and folds ASCII case alone.
  const size_t nul = text.find('\0');
  const std::string_view kept = text.substr(0, nul);
  const size_t from = out.size();
  out.append(kept);
  bool plain = nul == std::string_view::npos;
  for (size_t i = from; i < out.size(); ++i) {
    const char c = out[i];
    plain &= uint8_t(c) < 0x80;
    if (c >= 'A' && c <= 'Z') out[i] = char(c - 'A' + 'a');
  }
  out += '\0';
  return plain || ascii(text) || plainUtf8(kept, true);
}

// True when the full-text index may find an ASCII word in the text where the substring scan does
// not, or the other way round: a NUL (LIKE stops there, the index does not), or a character that
// one of the two folds to ASCII and the other keeps (dotted and dotless I, long s, Kelvin and
// Angstrom signs).
bool foldsUnlikeIndex(std::string_view text) {
  static const std::string_view differing[] = {"\xC4\xB0", "\xC4\xB1", "\xC5\xBF", "\xE2\x84\xAA", "\xE2\x84\xAB"};
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = uint8_t(text[i]);
    if (byte == 0) return true;
    if (byte != 0xC4 && byte != 0xC5 && byte != 0xE2) continue;
    for (auto sequence : differing) {
      if (text.substr(i, sequence.size()) == sequence) return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// Numbers the folders rows lie in, in the order met, their paths kept one after another.
class FolderNumbers {
 public:
  FolderNumbers(std::string& text, std::vector<uint32_t>& starts, uint32_t noPath, uint32_t noFolder)
      : text_(text), starts_(starts), noPath_(noPath), noFolder_(noFolder) {
    if (starts_.empty()) starts_.push_back(0);
    for (size_t i = 0; i + 1 < starts_.size(); ++i)
      numbers_.emplace(text_.substr(starts_[i], starts_[i + 1] - starts_[i]), uint32_t(i));
  }
  // The folder of a path read with this type ("text", "null", or another); false once the
  // folders' paths grow too big.
  bool number(std::string_view type, std::string_view path, uint32_t& folder) {
    if (type != "text") {
      folder = type == "null" ? noPath_ : noFolder_;
      return true;
    }
    const std::string_view within = path.substr(0, path.rfind('/') + 1);
    // A scan writes a folder's rows one after another.
    if (last_ != UINT32_MAX && within == lastPath_) {
      folder = last_;
      return true;
    }
    auto [at, added] = numbers_.try_emplace(std::string(within), uint32_t(starts_.size() - 1));
    if (added) {
      if (text_.size() + within.size() > largestFolderText || starts_.size() >= noFolder_) return false;
      text_.append(within);
      starts_.push_back(uint32_t(text_.size()));
    }
    last_ = folder = at->second;
    lastPath_ = at->first;
    return true;
  }

 private:
  std::string& text_;
  std::vector<uint32_t>& starts_;
  const uint32_t noPath_, noFolder_;
  std::unordered_map<std::string, uint32_t> numbers_;
  uint32_t last_ = UINT32_MAX;
  std::string_view lastPath_;  // a key of numbers_, whose nodes stay where they are
};

}  // namespace

namespace {

constexpr char storedMagic[8] = {'T', 'B', 'X', 'T', 'E', 'X', 'T', 'S'};
constexpr uint32_t storedVersion = 3;
// The columns after the text start at a multiple of this, so that a mapped copy is read in place.
constexpr size_t storedAlignment = 8;
constexpr size_t longestIdentity = 256;

// Threads for work a list waits for: every core this process may run on (at least four) but the
// two the reader's own checks and a list made meanwhile take.
size_t helperThreads() {
  cpu_set_t cores;
  const size_t usable = sched_getaffinity(0, sizeof cores, &cores) == 0 ? size_t(CPU_COUNT(&cores)) : 0;
  return std::max<size_t>(4, usable > 2 ? usable - 2 : 0);
}

// `work(from, to)` over [0, count) in as many parts as there are helper threads (each part at
// least `least` long), each on a thread of its own.
template <class Work>
void inParts(size_t count, size_t least, Work work) {
  const size_t threads = std::clamp<size_t>(count / std::max<size_t>(least, 1), 1, helperThreads());
  std::vector<std::thread> helpers;
  auto part = [&](size_t t) { work(count * t / threads, count * (t + 1) / threads); };
  for (size_t t = 1; t < threads; ++t) helpers.emplace_back(part, t);
  part(0);
  for (auto& helper : helpers) helper.join();
}

// 64 bits of the bytes, four words at a time.
uint64_t sumOf(std::string_view bytes) {
  constexpr uint64_t prime = 0x9E3779B97F4A7C15ULL;
  uint64_t lanes[4] = {1, 2, 3, 4};
  size_t i = 0;
  for (; i + 32 <= bytes.size(); i += 32) {
    for (int k = 0; k < 4; ++k) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + i + 8 * size_t(k), 8);
      lanes[k] = std::rotl(lanes[k] ^ (word * prime), 31) * prime;
    }
  }
  uint64_t h = bytes.size() * prime;
  for (uint64_t lane : lanes) h = std::rotl(h ^ (lane * prime), 27) * prime;
  for (; i < bytes.size(); ++i) h = std::rotl(h ^ (uint8_t(bytes[i]) * prime), 23) * prime;
  return h ^ (h >> 29);
}

// The first place from `at` up to `last` where `first.byte` lies `first.offset` bytes on and
// `second.byte` lies `second.offset` bytes on (the bytes at last + either offset are in the text);
// SIZE_MAX when there is none. Two bytes rule out far more places than one, and sixteen places are
// weighed at a time: a word's common byte would otherwise stop the scan at every one of its hits.
struct ByteAt {
  size_t offset;
  char byte;
};
size_t nextPlaceOf(const char* text, size_t at, size_t last, ByteAt first, ByteAt second) {
#if defined(__SSE2__)
  const __m128i one = _mm_set1_epi8(first.byte), other = _mm_set1_epi8(second.byte);
  for (; at + 16 <= last + 1; at += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + first.offset));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + second.offset));
    const int both = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, one), _mm_cmpeq_epi8(b, other)));
    if (both != 0) return at + size_t(__builtin_ctz(unsigned(both)));
  }
#endif
  for (; at <= last; ++at) {
    if (text[at + first.offset] == first.byte && text[at + second.offset] == second.byte) return at;
  }
  return SIZE_MAX;
}

}  // namespace

// A torn or altered file does not pass for whole. Taken in blocks, on several threads at once, then
// over the blocks' sums: a big library's copy is checked in a fraction of the time one thread takes.
uint64_t LibrarySearchText::storedChecksum(std::string_view bytes) {
  constexpr size_t block = size_t(16) << 20;
  // A library opening waits for the sum.
  const size_t blocks = (bytes.size() + block - 1) / block;
  std::vector<uint64_t> sums(blocks);
  inParts(blocks, 1, [&](size_t from, size_t to) {
    for (size_t b = from; b < to; ++b) sums[b] = sumOf(bytes.substr(b * block, block));
  });
  const uint64_t size = bytes.size();
  std::string folded(reinterpret_cast<const char*>(&size), sizeof size);
  folded.append(reinterpret_cast<const char*>(sums.data()), sums.size() * sizeof(uint64_t));
  return sumOf(folded);
}

namespace {

template <class T>
void put(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class Values>
void putAll(std::string& out, const Values& values) {
  out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(*values.data()));
}

void padStored(std::string& out) {
  out.append((storedAlignment - out.size() % storedAlignment) % storedAlignment, '\0');
}

// Reads fixed-size pieces off the front of stored bytes; fails once they run out.
class StoredReader {
 public:
  explicit StoredReader(std::string_view bytes) : bytes_(bytes), size_(bytes.size()) {}
  template <class T>
  bool get(T& value) {
    if (bytes_.size() < sizeof value) return false;
    std::memcpy(&value, bytes_.data(), sizeof value);
    bytes_.remove_prefix(sizeof value);
    return true;
  }
  template <class Values>
  bool getAll(Values& values, uint64_t count) {
    using T = typename Values::value_type;
    if (count > bytes_.size() / sizeof(T)) return false;
    values.resize(size_t(count));
    if (count > 0) std::memcpy(values.data(), bytes_.data(), size_t(count) * sizeof(T));
    bytes_.remove_prefix(size_t(count) * sizeof(T));
    return true;
  }
  bool getText(std::string& text, uint64_t size) {
    if (size > bytes_.size()) return false;
    text.assign(bytes_.data(), size_t(size));
    bytes_.remove_prefix(size_t(size));
    return true;
  }
  // Where `count` values lie, aligned as they are, in place; none when they run out.
  template <class T>
  const T* see(uint64_t count) {
    if (count > bytes_.size() / sizeof(T) || reinterpret_cast<uintptr_t>(bytes_.data()) % alignof(T) != 0) {
      return nullptr;
    }
    const auto* values = reinterpret_cast<const T*>(bytes_.data());
    bytes_.remove_prefix(size_t(count) * sizeof(T));
    return values;
  }
  // The zeros up to the next column.
  bool skipPadding() {
    const size_t padding = (storedAlignment - (size_ - bytes_.size()) % storedAlignment) % storedAlignment;
    if (bytes_.size() < padding) return false;
    for (size_t i = 0; i < padding; ++i) {
      if (bytes_[i] != '\0') return false;
    }
    bytes_.remove_prefix(padding);
    return true;
  }
  bool done() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
  size_t size_;
};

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

uint64_t LibrarySearchText::nextSerial() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

void LibrarySearchText::clear() {
  tooBig_ = false;
  malformed_ = false;
  unlikeIndex_ = false;
  text_ = {};
  starts_ = {};
  rowids_ = {};
  keys_ = {};
  std::vector<uint32_t>().swap(positions_);
  placed_ = false;
  holding_ = {};
  folderText_ = {};
  folderStarts_ = {};
  folderOf_ = {};
  owner_.reset();
}

void LibrarySearchText::removeAll() {
  clear();
  starts_.own().push_back(0);
  holding_.own().assign(pieces, 0);
  folderStarts_.own().push_back(0);
}

bool LibrarySearchText::read(SqliteDb& db, const std::function<bool()>& stop) {
  clear();
  // The texts in table order (one pass, no seeks), lower() as the search applies it to
  // descriptions; then the name order's rowids from its index, as the name order's pages read it.
  auto texts = db.prepare("SELECT rowid, name_lower, lower(description), name, path, typeof(path) FROM files;");
  auto order = db.prepare("SELECT rowid FROM files ORDER BY " + NameOrder::terms(true) + ";");
  if (!texts || !order) return false;
  std::string text;
  std::vector<uint32_t> starts;
  std::vector<int64_t> rowids;
  std::vector<uint64_t> keys;
  std::vector<uint32_t> folders;
  std::string folderText;
  std::vector<uint32_t> folderStarts;
  FolderNumbers numbers(folderText, folderStarts, noPath, noFolder);
  bool foldersKept = true;
  bool malformed = false, unlikeIndex = false;
  auto step = texts->step();
  for (; step == SqliteStatement::Step::row; step = texts->step()) {
    if (text.size() > largestText || rowids.size() >= largestRows) {
      tooBig_ = true;
      return false;
    }
    if (rowids.size() % 65536 == 0 && stop()) return false;
    starts.push_back(uint32_t(text.size()));
    rowids.push_back(texts->int64(0));
    const std::string_view name = texts->textView(3), description = texts->textView(2);
    malformed |= !appendFolded(text, texts->textView(1));
    malformed |= !appendFolded(text, description);
    unlikeIndex |= foldsUnlikeIndex(name) || foldsUnlikeIndex(description);
    keys.push_back(NameOrder::key(name, texts->textView(4)));
    uint32_t folder = 0;
    if (foldersKept && !numbers.number(texts->textView(5), texts->textView(4), folder)) foldersKept = false;
    folders.push_back(folder);
  }
  if (step != SqliteStatement::Step::done) return false;
  starts.push_back(uint32_t(text.size()));
  std::string& ownText = text_.own();
  auto& ownStarts = starts_.own();
  auto& ownRowids = rowids_.own();
  auto& ownKeys = keys_.own();
  auto& ownFolders = folderOf_.own();
  ownText.reserve(text.size());
  ownStarts.reserve(starts.size());
  ownRowids.reserve(rowids.size());
  ownKeys.reserve(keys.size());
  if (foldersKept) ownFolders.reserve(folders.size());
  // The rows holding each piece are counted in the order read, beside the walk of the name order.
  bool counted = false;
  std::thread counter([&] { counted = countPieces(text, starts, stop); });
  // Where each rowid was read: looked up in place while the rowids are dense, else searched.
  std::vector<uint32_t> readAt;
  const auto [least, last] = std::minmax_element(rowids.begin(), rowids.end());
  if (!rowids.empty() && *least >= 0 && *last < rowidsPerRow * int64_t(rowids.size()) + 1024) {
    readAt.assign(size_t(*last) + 1, UINT32_MAX);
    for (size_t i = 0; i < rowids.size(); ++i) readAt[size_t(rowids[i])] = uint32_t(i);
  }
  for (step = order->step(); step == SqliteStatement::Step::row; step = order->step()) {
    const int64_t rowid = order->int64(0);
    size_t i = 0;
    if (!readAt.empty()) {
      if (rowid < 0 || size_t(rowid) >= readAt.size() || readAt[size_t(rowid)] == UINT32_MAX) break;
      i = readAt[size_t(rowid)];
    } else {
      const auto at = std::lower_bound(rowids.begin(), rowids.end(), rowid);
      if (at == rowids.end() || *at != rowid) break;
      i = size_t(at - rowids.begin());
    }
    ownStarts.push_back(uint32_t(ownText.size()));
    ownRowids.push_back(rowid);
    ownKeys.push_back(keys[i]);
    if (foldersKept) ownFolders.push_back(folders[i]);
    ownText.append(text, starts[i], starts[i + 1] - starts[i]);
  }
  counter.join();
  if (step != SqliteStatement::Step::done || ownRowids.size() != rowids.size() || !counted) {
    clear();
    return false;
  }
  ownStarts.push_back(uint32_t(ownText.size()));
  malformed_ = malformed;
  unlikeIndex_ = unlikeIndex;
  keepFolders(foldersKept, std::move(folderText), std::move(folderStarts));
  positions();
  return true;
}

bool LibrarySearchText::keepsFolders() const { return !folderStarts_.empty() && folderOf_.size() == rowids_.size(); }

void LibrarySearchText::keepFolders(bool kept, std::string text, std::vector<uint32_t> starts) {
  folderText_.own() = kept ? std::move(text) : std::string();
  folderStarts_.own() = kept ? std::move(starts) : std::vector<uint32_t>{0};
  if (!kept) std::vector<uint32_t>().swap(folderOf_.own());
}

std::string LibrarySearchText::stored(const Stamp& stamp) const {
  std::string out;
  out.reserve(64 + stamp.identity.size() + text_.size() + starts_.size() * 4 + rowids_.size() * 16 +
              holding_.size() * 4);
  out.append(storedMagic, sizeof storedMagic);
  put(out, storedVersion);
  put(out, uint32_t((malformed_ ? 1 : 0) | (unlikeIndex_ ? 2 : 0) | (keepsFolders() ? 4 : 0)));
  put(out, stamp.generation);
  put(out, stamp.lastRowid);
  put(out, uint64_t(stamp.identity.size()));
  out += stamp.identity;
  put(out, uint64_t(rowids_.size()));
  put(out, uint64_t(text_.size()));
  out.append(text_.data(), text_.size());
  padStored(out);
  putAll(out, starts_);
  padStored(out);
  putAll(out, rowids_);
  putAll(out, keys_);
  putAll(out, holding_);
  if (keepsFolders()) {
    put(out, uint64_t(folderStarts_.size() - 1));
    put(out, uint64_t(folderText_.size()));
    out.append(folderText_.data(), folderText_.size());
    padStored(out);
    putAll(out, folderStarts_);
    putAll(out, folderOf_);
  } else {
    put(out, uint64_t(0));
    put(out, uint64_t(0));
    put(out, uint32_t(0));
  }
  put(out, storedChecksum(out));
  return out;
}

std::unique_ptr<LibrarySearchText> LibrarySearchText::fromStored(std::string_view bytes, const Stamp& expected,
                                                                 std::shared_ptr<const void> owner) {
  if (bytes.size() < sizeof storedMagic + 8) return nullptr;
  uint64_t sum;
  std::memcpy(&sum, bytes.data() + bytes.size() - 8, 8);
  // The checksum is taken beside the checks below, which read every part as untrusted: nothing
  // is answered from them before it agrees.
  bool whole = false;
  std::thread summing([&] { whole = storedChecksum(bytes.substr(0, bytes.size() - 8)) == sum; });
  auto texts = readStored(bytes.substr(0, bytes.size() - 8), expected);
  summing.join();
  if (!whole || !texts) return nullptr;
  if (texts->owner_ = std::move(owner); !texts->owner_) {
    // Bytes held by no one: the texts keep their own copy.
    texts->text_.own();
    texts->starts_.own();
    texts->rowids_.own();
    texts->keys_.own();
    texts->holding_.own();
    texts->folderText_.own();
    texts->folderStarts_.own();
    texts->folderOf_.own();
  }
  return texts;
}

namespace {

// The column's `count` values from the reader, seen in place (or copied where they lie unaligned).
template <class Column>
bool takeColumn(StoredReader& in, Column& column, uint64_t count) {
  using Value = typename Column::value_type;
  if (const Value* values = in.see<Value>(count)) {
    column.see(values, size_t(count));
    return true;
  }
  return in.getAll(column.own(), count);
}

}  // namespace

std::unique_ptr<LibrarySearchText> LibrarySearchText::readStored(std::string_view bytes, const Stamp& expected) {
  StoredReader in(bytes);
  char magic[sizeof storedMagic];
  uint32_t version = 0, flags = 0;
  Stamp stamp;
  uint64_t identitySize = 0, rows = 0, textSize = 0, folders = 0, folderTextSize = 0;
  if (!in.get(magic) || std::memcmp(magic, storedMagic, sizeof magic) != 0 || !in.get(version) ||
      version != storedVersion || !in.get(flags) || flags > 7 || !in.get(stamp.generation) ||
      !in.get(stamp.lastRowid) || !in.get(identitySize) || identitySize > longestIdentity ||
      !in.getText(stamp.identity, identitySize) || !(stamp == expected) || !in.get(rows) || rows > largestRows ||
      !in.get(textSize) || textSize > largestText) {
    return nullptr;
  }
  auto texts = std::make_unique<LibrarySearchText>();
  // Seen where they lie until fromStored knows whether the bytes stay.
  if (!takeColumn(in, texts->text_, textSize) || !in.skipPadding() || !takeColumn(in, texts->starts_, rows + 1) ||
      !in.skipPadding() || !takeColumn(in, texts->rowids_, rows) || !takeColumn(in, texts->keys_, rows) ||
      !takeColumn(in, texts->holding_, pieces) || !in.get(folders) || folders >= noFolder || !in.get(folderTextSize) ||
      folderTextSize > largestFolderText || !takeColumn(in, texts->folderText_, folderTextSize) || !in.skipPadding() ||
      !takeColumn(in, texts->folderStarts_, folders + 1) || !takeColumn(in, texts->folderOf_, (flags & 4) ? rows : 0) ||
      !in.done()) {
    return nullptr;
  }
  const auto& folderStarts = texts->folderStarts_;
  if (folderStarts.front() != 0 || folderStarts.back() != folderTextSize ||
      !std::is_sorted(folderStarts.begin(), folderStarts.end())) {
    return nullptr;
  }
  for (uint32_t folder : texts->folderOf_) {
    if (folder >= folders && folder != noPath && folder != noFolder) return nullptr;
  }
  for (uint32_t count : texts->holding_) {
    if (count > rows) return nullptr;
  }
  // The rows' texts in order, each ending with a NUL (the scans read a byte past every other one).
  // What lies between is the checksum's to vouch for. Checked beside the rowids' placing below,
  // which reads other columns: a big library's first answer waits for both.
  const auto& starts = texts->starts_;
  const char* text = texts->text_.data();
  if (starts.front() != 0 || starts.back() != textSize) return nullptr;
  bool textsWhole = true;
  std::thread textChecks([&] {
    for (size_t row = 0; row < rows && textsWhole; ++row) {
      if (starts[row + 1] < starts[row] + 2 || text[starts[row + 1] - 1] != '\0') textsWhole = false;
    }
  });
  // Each rowid once, none past the last.
  bool rowidsWhole = true;
  int64_t least = 0;
  for (int64_t rowid : texts->rowids_) {
    if (rowid > expected.lastRowid) rowidsWhole = false;
    least = std::min(least, rowid);
  }
  if (rowidsWhole && tableable(least, expected.lastRowid, rows)) {
    // A bit per rowid: the rows are placed by the first search that needs them, not here (a big
    // library's opening waited 8-40 ms for that, most of it for fresh memory).
    std::vector<uint64_t> seen(size_t(expected.lastRowid) / 64 + 1);
    for (int64_t rowid : texts->rowids_) {
      uint64_t& word = seen[size_t(rowid) / 64];
      const uint64_t bit = uint64_t(1) << (rowid % 64);
      if (word & bit) rowidsWhole = false;
      word |= bit;
    }
  } else if (rowidsWhole) {
    std::vector<int64_t> sorted(texts->rowids_.begin(), texts->rowids_.end());
    std::sort(sorted.begin(), sorted.end());
    rowidsWhole = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
  }
  textChecks.join();
  if (!textsWhole || !rowidsWhole) return nullptr;
  texts->malformed_ = flags & 1;
  texts->unlikeIndex_ = flags & 2;
  return texts;
}

const std::vector<uint32_t>& LibrarySearchText::positions() const {
  if (!placed_.load(std::memory_order_acquire)) {
    std::lock_guard lock(placing_);
    if (!placed_.load(std::memory_order_relaxed)) {
      placeRows();
      placed_.store(true, std::memory_order_release);
    }
  }
  return positions_;
}

void LibrarySearchText::placeRows() const {
  std::vector<uint32_t>().swap(positions_);
  int64_t least = 0, last = 0;
  for (int64_t rowid : rowids_) {
    least = std::min(least, rowid);
    last = std::max(last, rowid);
  }
  if (!tableable(least, last, rowids_.size())) return;
  positions_.assign(size_t(last) + 1, UINT32_MAX);
  for (size_t i = 0; i < rowids_.size(); ++i) positions_[size_t(rowids_[i])] = uint32_t(i);
}

LibrarySearchText::Change LibrarySearchText::apply(SqliteDb& db, std::vector<int64_t> rowids,
                                                   LibrarySearchText& next) const {
  if (rowids.empty()) return Change::none;
  const auto& positions = this->positions();
  if (positions.empty() || starts_.empty()) return Change::failed;
  std::sort(rowids.begin(), rowids.end());
  rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
  const auto rows = uint32_t(rowids_.size());
  auto known = [&](int64_t rowid) {
    return rowid >= 0 && size_t(rowid) < positions.size() ? positions[size_t(rowid)] : UINT32_MAX;
  };
  auto textOf = [&](uint32_t row) { return allText().substr(starts_[row], starts_[row + 1] - starts_[row]); };
  // The rows as they are now, in the name order; a row's successor there comes from the order's
  // index (without it the statement fails instead of walking the table).
  auto current = db.prepare(
      "SELECT files.rowid, name_lower, lower(description), name, path, typeof(path) FROM (SELECT value AS r FROM "
      "json_each(?)) AS c CROSS JOIN files ON files.rowid = c.r ORDER BY " +
      NameOrder::terms(true) + ";");
  auto successor =
      db.prepare(std::string("SELECT rowid FROM files INDEXED BY ") + NameOrder::index + " WHERE " +
                 NameOrder::beyond(NameOrder::Side::after) + " ORDER BY " + NameOrder::terms(true) + " LIMIT 1;");
  std::string list = "[";
  for (int64_t rowid : rowids) list += (list.size() > 1 ? "," : "") + std::to_string(rowid);
  if (!current || !successor || !current->bindText(1, list + "]")) return Change::failed;
  struct Added {
    int64_t rowid;
    uint64_t key;
    std::string text, name, path;
    uint32_t folder = 0;
    uint32_t anchor = 0;  // the kept row it goes before (rows: the end)
  };
  // The folders kept, and those of rows added after them.
  bool foldersKept = keepsFolders();
  std::string folderText(foldersKept ? folderText_.data() : "", foldersKept ? folderText_.size() : 0);
  auto folderStarts =
      foldersKept ? std::vector<uint32_t>(folderStarts_.begin(), folderStarts_.end()) : std::vector<uint32_t>{0};
  FolderNumbers numbers(folderText, folderStarts, noPath, noFolder);
  std::vector<Added> added;
  std::vector<uint32_t> removed;
  std::vector<std::pair<uint32_t, std::string>> replaced;
  std::vector<int64_t> present;
  bool malformed = false, unlikeIndex = false;
  auto step = current->step();
  for (; step == SqliteStatement::Step::row; step = current->step()) {
    Added row{current->int64(0), 0, {}, current->text(3), current->text(4)};
    const std::string description = current->text(2);
    malformed |= !appendFolded(row.text, current->text(1));
    malformed |= !appendFolded(row.text, description);
    unlikeIndex |= foldsUnlikeIndex(row.name) || foldsUnlikeIndex(description);
    row.key = NameOrder::key(row.name, row.path);
    if (foldersKept && !numbers.number(current->textView(5), row.path, row.folder)) foldersKept = false;
    present.push_back(row.rowid);
    const uint32_t at = known(row.rowid);
    if (at != UINT32_MAX && keys_[at] == row.key && (!foldersKept || folderOf_[at] == row.folder)) {
      if (textOf(at) != row.text) replaced.emplace_back(at, std::move(row.text));
      continue;
    }
    if (at != UINT32_MAX) removed.push_back(at);
    added.push_back(std::move(row));
  }
  if (step != SqliteStatement::Step::done) return Change::failed;
  std::sort(present.begin(), present.end());
  for (int64_t rowid : rowids) {
    const uint32_t at = known(rowid);
    if (at != UINT32_MAX && !std::binary_search(present.begin(), present.end(), rowid)) removed.push_back(at);
  }
  if (added.empty() && removed.empty() && replaced.empty()) return Change::none;

  std::unordered_map<int64_t, size_t> addedAt;
  for (size_t i = 0; i < added.size(); ++i) addedAt.emplace(added[i].rowid, i);
  std::sort(removed.begin(), removed.end());
  for (size_t i = added.size(); i-- > 0;) {
    successor->reset();
    if (!successor->bindText(1, added[i].name) || !successor->bindText(2, added[i].name) ||
        !successor->bindText(3, added[i].path))
      return Change::failed;
    step = successor->step();
    if (step == SqliteStatement::Step::done) {
      added[i].anchor = rows;
      continue;
    }
    if (step != SqliteStatement::Step::row) return Change::failed;
    const int64_t after = successor->int64(0);
    if (auto it = addedAt.find(after); it != addedAt.end()) {
      if (it->second <= i) return Change::failed;
      added[i].anchor = added[it->second].anchor;
      continue;
    }
    const uint32_t at = known(after);
    if (at == UINT32_MAX || std::binary_search(removed.begin(), removed.end(), at)) return Change::failed;
    added[i].anchor = at;
  }
  std::stable_sort(added.begin(), added.end(), [](const Added& a, const Added& b) { return a.anchor < b.anchor; });
  std::sort(replaced.begin(), replaced.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  next.holding_.own().assign(holding_.begin(), holding_.end());
  for (uint32_t row : removed) next.countRow(text_.data() + starts_[row], starts_[row + 1] - starts_[row], -1);
  for (const auto& [row, text] : replaced) {
    next.countRow(text_.data() + starts_[row], starts_[row + 1] - starts_[row], -1);
    next.countRow(text.data(), text.size(), 1);
  }
  for (const auto& row : added) next.countRow(row.text.data(), row.text.size(), 1);

  // Runs of untouched rows are copied whole; rows change only at the points listed.
  std::string text;
  std::vector<uint32_t> starts;
  std::vector<int64_t> ids;
  std::vector<uint64_t> keys;
  std::vector<uint32_t> folders;
  const size_t total = rowids_.size() + added.size() - removed.size();
  text.reserve(text_.size() + 64 * added.size());
  starts.reserve(total + 1);
  ids.reserve(total);
  keys.reserve(total);
  if (foldersKept) folders.reserve(total);
  auto copy = [&](uint32_t from, uint32_t to) {
    if (from >= to) return;
    const size_t base = starts_[from], at = text.size();
    text.append(text_.data() + base, starts_[to] - base);
    for (uint32_t k = from; k < to; ++k) starts.push_back(uint32_t(at + starts_[k] - base));
    ids.insert(ids.end(), rowids_.begin() + from, rowids_.begin() + to);
    keys.insert(keys.end(), keys_.begin() + from, keys_.begin() + to);
    if (foldersKept) folders.insert(folders.end(), folderOf_.begin() + from, folderOf_.begin() + to);
  };
  auto put = [&](int64_t rowid, uint64_t key, uint32_t folder, std::string_view rowText) {
    starts.push_back(uint32_t(text.size()));
    text.append(rowText);
    ids.push_back(rowid);
    keys.push_back(key);
    if (foldersKept) folders.push_back(folder);
  };
  size_t a = 0, r = 0, p = 0;
  for (uint32_t from = 0;;) {
    uint32_t point = rows;
    if (a < added.size()) point = std::min(point, added[a].anchor);
    if (r < removed.size()) point = std::min(point, removed[r]);
    if (p < replaced.size()) point = std::min(point, replaced[p].first);
    copy(from, point);
    for (; a < added.size() && added[a].anchor == point; ++a)
      put(added[a].rowid, added[a].key, added[a].folder, added[a].text);
    if (point == rows) break;
    if (r < removed.size() && removed[r] == point) {
      ++r;
    } else if (p < replaced.size() && replaced[p].first == point) {
      put(rowids_[point], keys_[point], foldersKept ? folderOf_[point] : 0, replaced[p++].second);
    } else {
      copy(point, point + 1);
    }
    from = point + 1;
  }
  starts.push_back(uint32_t(text.size()));
  if (text.size() > largestText || ids.size() > largestRows) return Change::failed;
  next.text_.own() = std::move(text);
  next.starts_.own() = std::move(starts);
  next.rowids_.own() = std::move(ids);
  next.keys_.own() = std::move(keys);
  next.folderOf_.own() = std::move(folders);
  next.keepFolders(foldersKept, std::move(folderText), std::move(folderStarts));
  next.malformed_ = malformed_ || malformed;
  next.unlikeIndex_ = unlikeIndex_ || unlikeIndex;
  return next.positions().empty() ? Change::failed : Change::made;
}

void LibrarySearchText::countRow(const char* text, size_t size, int sign) {
  auto& holding = holding_.own();
  if (marks_.empty() || ++mark_ == 0) {
    marks_.assign(pieces, 0);
    mark_ = 1;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  for (size_t i = 0; i < size; ++i) {
    if (!bytes[i]) continue;
    const size_t found[] = {pairs + bytes[i],
                            i + 1 < size && bytes[i + 1] ? size_t(bytes[i]) * 256 + bytes[i + 1] : pairs + bytes[i]};
    for (size_t piece : found) {
      if (marks_[piece] != mark_) {
        marks_[piece] = mark_;
        holding[piece] = uint32_t(int64_t(holding[piece]) + sign);
      }
    }
  }
}

namespace {

// Adds the row (its text from `from` to `to`, ending with a NUL) to the count of rows holding each
// of its pieces; `lastRow` (by piece) has each counted once per row.
void countPiecesOf(const uint8_t* text, size_t from, size_t to, uint32_t row, std::vector<uint32_t>& holding,
                   std::vector<uint32_t>& lastRow) {
  for (size_t i = from; i < to; ++i) {
    if (!text[i]) continue;
    // Every text ends with a NUL, so the next byte is there.
    const size_t found[] = {pairs + text[i], text[i + 1] ? size_t(text[i]) * 256 + text[i + 1] : pairs + text[i]};
    for (size_t piece : found) {
      if (lastRow[piece] != row) {
        lastRow[piece] = row;
        ++holding[piece];
      }
    }
  }
}

}  // namespace

bool LibrarySearchText::countPieces(const std::string& texts, const std::vector<uint32_t>& starts,
                                    const std::function<bool()>& stop) {
  // A one-word count is then known at once, and a scan stops at the last match.
  auto& holding = holding_.own();
  holding.assign(pieces, 0);
  std::vector<uint32_t> lastRow(pieces, UINT32_MAX);
  const auto* text = reinterpret_cast<const uint8_t*>(texts.data());
  for (size_t row = 0; row + 1 < starts.size(); ++row) {
    if (row % 65536 == 0 && stop()) return false;
    countPiecesOf(text, starts[row], starts[row + 1], uint32_t(row), holding, lastRow);
  }
  return true;
}

std::optional<size_t> LibrarySearchText::rowsHolding(const std::string& word, const LeftOut* skip) const {
  if (holding_.empty() || word.empty() || word.size() > 2 || word.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  const size_t piece = pieceOf(word);
  return holding_[piece] - (skip ? leftOutHolding(*skip, piece) : 0);
}

size_t LibrarySearchText::rowsHoldingAtMost(const std::vector<std::string>& words) const {
  size_t fewest = rowids_.size();
  if (holding_.empty()) return fewest;
  for (const std::string_view word : words) {
    for (size_t i = 0; i < word.size() && (i == 0 || i + 1 < word.size()); ++i) {
      fewest = std::min<size_t>(fewest, holding_[pieceOf(word.substr(i, 2))]);
    }
  }
  return fewest;
}

template <class Visit>
void LibrarySearchText::forLeftOut(const LeftOut& skip, size_t fromWord, size_t toWord, Visit visit) const {
  // Left-out rows lie scattered through the texts: a batch's texts are asked for before any is read.
  constexpr size_t batch = 256;
  uint32_t rows[batch];
  size_t count = 0;
  auto flush = [&] {
    prefetchTexts(rows, count);
    for (size_t i = 0; i < count; ++i) visit(rows[i]);
    count = 0;
  };
  for (size_t i = fromWord; i < toWord; ++i) {
    for (uint64_t b = skip.rows[i]; b; b &= b - 1) {
      rows[count++] = uint32_t(i * 64 + size_t(__builtin_ctzll(b)));
      if (count == batch) flush();
    }
  }
  flush();
}

uint32_t LibrarySearchText::leftOutHolding(const LeftOut& skip, size_t piece) const {
  if (const uint32_t made = skip.holding[piece].load(std::memory_order_relaxed)) return made - 1;
  // A byte counts when it is there; a pair when its two bytes stand together, neither a NUL (as
  // countPiecesOf counts them).
  const bool single = piece >= pairs;
  const auto first = uint8_t(single ? piece - pairs : piece / 256);
  const auto second = uint8_t(piece % 256);
  const auto* text = reinterpret_cast<const uint8_t*>(text_.data());
  const bool bySecond = !single && holding_[pairs + second] < holding_[pairs + first];
  auto holds = [&](uint32_t row) {
    const uint8_t* at = text + starts_[row];
    const uint8_t* end = text + starts_[row + 1];
    if (bySecond) {
      // A pair found by its rarer second byte: the first stands before it, within the row.
      const uint8_t* const begin = at;
      while ((at = static_cast<const uint8_t*>(std::memchr(at, second, size_t(end - at))))) {
        if (at > begin && at[-1] == first) return true;
        ++at;
      }
      return false;
    }
    while ((at = static_cast<const uint8_t*>(std::memchr(at, first, size_t(end - at))))) {
      // Every text ends with a NUL, so the next byte is there.
      if (single || at[1] == second) return true;
      ++at;
    }
    return false;
  };
  uint32_t count = 0;
  // No left-out row holds what no row holds.
  if (first && (single || second) && holding_[piece] > 0) {
    // The first list after a library opens with a folder offline waits for this count: a big
    // folder's rows are looked at on several threads.
    std::atomic<uint32_t> counted = 0;
    inParts(skip.rows.size(), 64, [&](size_t from, size_t to) {
      uint32_t part = 0;
      forLeftOut(skip, from, to, [&](uint32_t row) { part += holds(row); });
      counted += part;
    });
    count = counted;
  }
  skip.holding[piece].store(count + 1, std::memory_order_relaxed);
  return count;
}

void LibrarySearchText::countLeftOut(const LeftOut& skip) const {
  std::vector<uint32_t> holding(pieces, 0), lastRow(pieces, UINT32_MAX);
  const auto* text = reinterpret_cast<const uint8_t*>(text_.data());
  forLeftOut(skip, 0, skip.rows.size(),
             [&](uint32_t row) { countPiecesOf(text, starts_[row], starts_[row + 1], row, holding, lastRow); });
  for (size_t piece = 0; piece < pieces; ++piece)
    skip.holding[piece].store(holding[piece] + 1, std::memory_order_relaxed);
}

std::optional<LibrarySearchText::LeftOut> LibrarySearchText::leftOut(const std::vector<int64_t>& rowids) const {
  LeftOut skip{std::vector<uint64_t>((rowids_.size() + 63) / 64), std::vector<std::atomic<uint32_t>>(pieces)};
  const auto& positions = this->positions();
  for (int64_t rowid : rowids) {
    if (rowid < 0 || size_t(rowid) >= positions.size() || positions[size_t(rowid)] == UINT32_MAX) {
      return std::nullopt;
    }
    const uint32_t row = positions[size_t(rowid)];
    skip.rows[row / 64] |= uint64_t(1) << (row % 64);
  }
  return skip;
}

std::optional<LibrarySearchText::LeftOut> LibrarySearchText::leftOutUnder(
    const std::vector<std::string>& folders) const {
  if (!keepsFolders()) return std::nullopt;
  // A folder lies under one of them when its path starts with it, as a file's path then does:
  // a path's "/" lies within the folder's part of it.
  for (const auto& folder : folders) {
    if (folder.empty() || folder.back() != '/') return std::nullopt;
  }
  std::vector<char> under(folderStarts_.size() - 1);
  const std::string_view all(folderText_.data(), folderText_.size());
  // A big library has hundreds of thousands of folders: they are looked at on several threads.
  inParts(under.size(), 4096, [&](size_t from, size_t to) {
    for (size_t f = from; f < to; ++f) {
      const std::string_view path = all.substr(folderStarts_[f], folderStarts_[f + 1] - folderStarts_[f]);
      under[f] = std::any_of(folders.begin(), folders.end(),
                             [&](const std::string& folder) { return path.starts_with(folder); });
    }
  });
  LeftOut skip{std::vector<uint64_t>((rowids_.size() + 63) / 64), std::vector<std::atomic<uint32_t>>(pieces)};
  if (folders.empty()) return skip;
  // The first list after a big library opens waits for this pass: it is made on several
  // threads, each filling words of its own.
  inParts(skip.rows.size(), 1024, [&](size_t from, size_t to) {
    for (size_t word = from; word < to; ++word) {
      uint64_t bits = 0;
      for (size_t row = word * 64; row < std::min(folderOf_.size(), word * 64 + 64); ++row) {
        const uint32_t folder = folderOf_[row];
        if (folder != noFolder && (folder == noPath || under[folder])) bits |= uint64_t(1) << (row % 64);
      }
      skip.rows[word] = bits;
    }
  });
  return skip;
}

void LibrarySearchText::rowsOf(const int64_t* rowids, size_t count, uint32_t* rows) const {
  const auto& positions = this->positions();
  auto placed = [&](int64_t rowid) { return rowid >= 0 && size_t(rowid) < positions.size(); };
  for (size_t i = 0; i < count; ++i) {
    if (placed(rowids[i])) __builtin_prefetch(&positions[size_t(rowids[i])]);
  }
  for (size_t i = 0; i < count; ++i) rows[i] = placed(rowids[i]) ? positions[size_t(rowids[i])] : UINT32_MAX;
}

size_t LibrarySearchText::leftOutAmong(const int64_t* rowids, size_t count, const LeftOut& skip) const {
  constexpr size_t chunk = 64;
  size_t left = 0;
  for (size_t from = 0; from < count; from += chunk) {
    const size_t n = std::min(chunk, count - from);
    uint32_t rows[chunk];
    rowsOf(rowids + from, n, rows);
    for (size_t i = 0; i < n; ++i) {
      if (rows[i] != UINT32_MAX) __builtin_prefetch(&skip.rows[rows[i] / 64]);
    }
    for (size_t i = 0; i < n; ++i) left += rows[i] != UINT32_MAX && isSkipped(&skip, rows[i]);
  }
  return left;
}

bool LibrarySearchText::isSkipped(const LeftOut* skip, size_t row) {
  return skip && (skip->rows[row / 64] >> (row % 64)) & 1;
}

std::optional<std::vector<uint32_t>> LibrarySearchText::matches(const std::vector<std::string>& words, size_t limit,
                                                                const LeftOut* skip) const {
  if (!plain(words)) return std::nullopt;
  // No row holds a word with a byte pair no row holds.
  if (words.empty() || rowids_.empty() || limit == 0 || rowsHoldingAtMost(words) == 0) {
    return std::vector<uint32_t>{};
  }
  // The longest word finds the fewest candidates; the others are tested within each one's row.
  const auto lead = std::max_element(words.begin(), words.end(),
                                     [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  // The scan looks for the word's two rarest bytes where they lie in it; a hit is then compared.
  const auto rowsWith = [&](size_t i) { return holding_[pairs + uint8_t((*lead)[i])]; };
  size_t rarest = 0;
  for (size_t i = 1; i < lead->size(); ++i) {
    if (rowsWith(i) < rowsWith(rarest)) rarest = i;
  }
  size_t next = rarest == 0 && lead->size() > 1 ? 1 : 0;
  for (size_t i = 0; i < lead->size(); ++i) {
    if (i != rarest && rowsWith(i) < rowsWith(next)) next = i;
  }
  const ByteAt first{rarest, (*lead)[rarest]}, second{next, (*lead)[next]};
  const char* const text = text_.data();
  // The matches among rows [row, toRow), up to `limit`. A word never runs past its row's NUL.
  auto scan = [&](size_t row, size_t toRow, std::vector<uint32_t>& out) {
    const size_t end = starts_[toRow];
    if (end < starts_[row] + lead->size()) return;
    const size_t last = end - lead->size();
    size_t at = starts_[row];
    while (out.size() < limit && at <= last) {
      const size_t hit = nextPlaceOf(text, at, last, first, second);
      if (hit == SIZE_MAX) break;
      if (memcmp(text + hit, lead->data(), lead->size()) != 0) {
        at = hit + 1;
        continue;
      }
      const auto offset = uint32_t(hit);
      // Hits come in text order: gallop on from the last row, then search the span found.
      size_t step = 1, bound = row + 1;
      while (bound < toRow && starts_[bound] <= offset) {
        row = bound;
        step *= 2;
        bound = row + step;
      }
      bound = std::min(bound, toRow);
      row = size_t(std::upper_bound(starts_.begin() + row, starts_.begin() + bound + 1, offset) - starts_.begin()) - 1;
      if (!isSkipped(skip, row) && holds(row, words)) out.push_back(uint32_t(row));
      at = starts_[++row];
    }
  };
  // In parts of about a megabyte, taken in turn by several threads until the parts scanned hold
  // `limit` matches: the parts before any part taken are all taken, so they hold the first ones.
  constexpr size_t partBytes = size_t(1) << 20;
  const size_t rows = rowids_.size();
  const size_t parts = std::clamp<size_t>(text_.size() / partBytes, 1, rows);
  auto rowOf = [&](size_t part) { return rows * part / parts; };
  std::vector<std::vector<uint32_t>> found(parts);
  // The first part on this thread: a common word's page lies there.
  scan(size_t(0), rowOf(1), found[0]);
  if (parts > 1 && found[0].size() < limit) {
    std::atomic<size_t> taken{1}, held{found[0].size()};
    auto work = [&] {
      for (size_t part; held.load() < limit && (part = taken.fetch_add(1)) < parts;) {
        scan(rowOf(part), rowOf(part + 1), found[part]);
        held += found[part].size();
      }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < std::min(helperThreads(), parts - 1); ++t) helpers.emplace_back(work);
    work();
    for (auto& helper : helpers) helper.join();
  }
  std::vector<uint32_t> all = std::move(found[0]);
  for (size_t part = 1; part < parts && all.size() < limit; ++part) {
    all.insert(all.end(), found[part].begin(),
               found[part].begin() + long(std::min(found[part].size(), limit - all.size())));
  }
  return all;
}

std::optional<std::vector<uint32_t>> LibrarySearchText::among(const std::vector<int64_t>& rowids,
                                                              const std::vector<std::string>& words,
                                                              const LeftOut* skip) const {
  const auto& positions = this->positions();
  if (!plain(words) || (positions.empty() && !rowids_.empty())) return std::nullopt;
  // A bit per row puts the positions in order in one pass.
  std::vector<uint64_t> bits((rowids_.size() + 63) / 64);
  size_t marked = 0;
  for (int64_t rowid : rowids) {
    if (rowid < 0 || size_t(rowid) >= positions.size() || positions[size_t(rowid)] == UINT32_MAX) {
      return std::nullopt;
    }
    const uint32_t row = positions[size_t(rowid)];
    if (isSkipped(skip, row)) continue;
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

bool LibrarySearchText::holdsRow(uint32_t position, std::string_view name, std::string_view path,
                                 const std::string& nameLower, const std::string& lowerDescription) const {
  if (position >= rowids_.size() || keys_[position] != NameOrder::key(name, path)) return false;
  std::string text;
  appendFolded(text, nameLower);
  appendFolded(text, lowerDescription);
  return allText().substr(starts_[position], starts_[position + 1] - starts_[position]) == text;
}

bool LibrarySearchText::rowsHold(const std::vector<int64_t>& rowids, const std::vector<std::string>& words,
                                 const LeftOut* skip, std::vector<uint8_t>& held) const {
  if (!plain(words)) return false;
  held.resize(rowids.size());
  // The texts of the rows are asked for before they are read.
  std::vector<uint32_t> rows(rowids.size());
  rowsOf(rowids.data(), rowids.size(), rows.data());
  if (std::find(rows.begin(), rows.end(), UINT32_MAX) != rows.end()) return false;
  prefetchTexts(rows.data(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) held[i] = !isSkipped(skip, rows[i]) && holds(rows[i], words);
  return true;
}

std::optional<std::vector<uint32_t>> LibrarySearchText::within(const std::vector<uint32_t>& positions,
                                                               const std::vector<std::string>& words) const {
  if (!plain(words)) return std::nullopt;
  std::vector<uint32_t> found;
  found.reserve(positions.size());
  // A batch at a time, its texts asked for before they are read.
  constexpr size_t batch = 256;
  for (size_t from = 0; from < positions.size(); from += batch) {
    const size_t to = std::min(positions.size(), from + batch);
    for (size_t i = from; i < to; ++i) {
      if (positions[i] >= rowids_.size()) return std::nullopt;
    }
    prefetchTexts(positions.data() + from, to - from);
    for (size_t i = from; i < to; ++i) {
      if (holds(positions[i], words)) found.push_back(positions[i]);
    }
  }
  return found;
}

void LibrarySearchText::prefetchTexts(const uint32_t* rows, size_t count) const {
  // Each pass asks for what the next one reads: where each text lies, then the text.
  for (size_t i = 0; i < count; ++i) __builtin_prefetch(&starts_[rows[i]]);
  for (size_t i = 0; i < count; ++i) __builtin_prefetch(text_.data() + starts_[rows[i]]);
}

bool LibrarySearchText::findsAsIndexDoes(const std::vector<std::string>& words) const {
  return !malformed_ && !unlikeIndex_ && std::all_of(words.begin(), words.end(), ascii);
}

bool LibrarySearchText::plain(const std::vector<std::string>& words) const {
  return !malformed_ || std::all_of(words.begin(), words.end(), ascii);
}

bool LibrarySearchText::holds(size_t row, const std::vector<std::string>& words) const {
  const std::string_view texts = allText().substr(starts_[row], starts_[row + 1] - starts_[row]);
  return std::all_of(words.begin(), words.end(),
                     [&](const std::string& word) { return texts.find(word) != std::string_view::npos; });
}
