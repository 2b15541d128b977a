/*
 * Extracts a short one-line description from an audio file's own metadata. For WAV-type extensions
 * it walks the RIFF chunk headers, reading only the text chunks and skipping the audio data; if
 * that yields nothing, or for other extensions, it asks the platform's media tags. Either way the
 * texts are trimmed, stripped of repeats and joined, and the result is cut to a fixed length.
 */
#include "library/EmbeddedDescription.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "library/ScanFilters.h"
#include "platform/files/FileIO.h"
#include "platform/formats/Unicode.h"
#include "platform/media/MediaTags.h"

namespace EmbeddedDescription {
namespace {

// Bounds the walk through a damaged file, where chunks of size 0 would advance it by only 8 bytes
// at a time.
constexpr int maxChunks = 64;
constexpr uint32_t bextDescriptionBytes = 256;
// A longer list is read up to here; an entry cut off by the limit is dropped by parseInfoList.
constexpr uint32_t maxListBytes = 4096;
// Checked after each whole chunk, so one list with five texts still delivers all five.
constexpr size_t maxParts = 4;
constexpr size_t maxCharacters = 300;

bool isWhitespace(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

std::string trimmed(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isWhitespace(uint8_t(text[begin]))) ++begin;
  while (end > begin && isWhitespace(uint8_t(text[end - 1]))) --end;
  // U+00A0 and other Unicode spaces are rare in these fields; ASCII trimming covers the rest.
  return text.substr(begin, end - begin);
}

// None when fewer than 4 bytes are left or one is not ASCII. Callers turn that into an empty
// string, which matches no chunk name.
std::optional<std::string> chunkID(const std::vector<uint8_t>& bytes, size_t offset) {
  if (offset + 4 > bytes.size()) return std::nullopt;
  std::string id;
  for (size_t i = offset; i < offset + 4; ++i) {
    if (bytes[i] > 127) return std::nullopt;
    id += char(bytes[i]);
  }
  return id;
}

// The caller makes sure that 4 bytes exist at offset. The bytes 10 01 00 00 (hex) give 272.
uint32_t littleEndian32(const std::vector<uint8_t>& bytes, size_t offset) {
  return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
         uint32_t(bytes[offset + 3]) << 24;
}

// Up to `count` bytes at `offset`, fewer at the end of the file or on an error.
std::vector<uint8_t> readBytes(int fd, uint64_t offset, size_t count) {
  std::vector<uint8_t> bytes(count);
  size_t got = 0;
  while (got < count) {
    // pread may return fewer bytes than asked, so the loop goes on until the count is met; an
    // interrupted call is simply repeated.
    ssize_t n = ::pread(fd, bytes.data() + got, count - got, off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  bytes.resize(got);
  return bytes;
}

// Latin-1 codes equal the first 256 Unicode code points, so two UTF-8 bytes are enough: E9 becomes
// C3 A9.
std::string latin1ToUtf8(const std::string& bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

// The text ends at the first zero byte, or at the end of the field if it is completely filled.
std::string fixedCString(const std::vector<uint8_t>& bytes) {
  size_t end = 0;
  while (end < bytes.size() && bytes[end] != 0) ++end;
  std::string raw(bytes.begin(), bytes.begin() + long(end));
  // UTF-8 has to be tried first: any byte sequence is acceptable as Latin-1, so the reverse order
  // would never detect UTF-8.
  std::string text = Unicode::isValidUtf8(raw) ? raw : latin1ToUtf8(raw);
  return trimmed(text);
}

std::vector<std::string> parseInfoList(const std::vector<uint8_t>& bytes) {
  static const char* const wanted[] = {"ICMT", "ISBJ", "IKEY", "IGNR", "INAM"};
  std::vector<std::string> texts;
  // Skips the "INFO" type that precedes the entries.
  size_t offset = 4;
  while (offset + 8 <= bytes.size()) {
    std::string id = chunkID(bytes, offset).value_or("");
    // Held in 64 bits so that a huge declared size cannot wrap the sum below and pass the bounds
    // check.
    uint64_t size = littleEndian32(bytes, offset + 4);
    uint64_t end = offset + 8 + size;
    if (end > bytes.size()) break;
    for (const char* w : wanted) {
      if (id == w) {
        std::string text =
            fixedCString(std::vector<uint8_t>(bytes.begin() + long(offset + 8), bytes.begin() + long(end)));
        if (!text.empty()) texts.push_back(text);
        break;
      }
    }
    // Entries are padded to an even length: one at offset 4 with 5 bytes of text ends at 17, and
    // the next starts at 18.
    offset = size_t(end + (size % 2));
  }
  return texts;
}

// Compares trimmed, lower-cased texts but keeps the first spelling, in order: "Rain", "rain " and
// "Loop" give "Rain" and "Loop" joined by a dash.
std::string dedupJoin(const std::vector<std::string>& parts) {
  std::vector<std::string> kept, keptLower;
  for (const auto& part : parts) {
    std::string text = trimmed(part);
    if (text.empty()) continue;
    std::string lower = Unicode::lowercased(text);
    bool repeated = false;
    for (const auto& k : keptLower) repeated = repeated || k == lower;
    if (repeated) continue;
    kept.push_back(text);
    keptLower.push_back(lower);
  }
  std::string joined;
  for (size_t i = 0; i < kept.size(); ++i) joined += (i ? " \xE2\x80\x94 " : "") + kept[i];
  return joined;
}

std::optional<std::string> riffDescription(const std::string& path) {
  // Only a regular file is opened (a FIFO would block), by descriptor (any path length).
  int fd = FileIO::openRegularFile(path);
  if (fd < 0) return std::nullopt;
  auto header = readBytes(fd, 0, 12);
  if (header.size() < 12 || chunkID(header, 0) != "RIFF" || chunkID(header, 8) != "WAVE") {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> parts;
  uint64_t offset = 12;
  for (int chunk = 0; chunk < maxChunks; ++chunk) {
    auto chunkHeader = readBytes(fd, offset, 8);
    if (chunkHeader.size() < 8) break;
    std::string id = chunkID(chunkHeader, 0).value_or("");
    uint32_t size = littleEndian32(chunkHeader, 4);
    // The description is the first field of this chunk, with a fixed width, so a smaller chunk
    // cannot hold it and is skipped.
    if (id == "bext" && size >= bextDescriptionBytes) {
      std::string text = fixedCString(readBytes(fd, offset + 8, bextDescriptionBytes));
      if (!text.empty()) parts.push_back(text);
    } else if (id == "LIST" && size >= 4) {
      auto list = readBytes(fd, offset + 8, std::min(size, maxListBytes));
      if (list.size() >= 4 && chunkID(list, 0) == "INFO") {
        for (auto& text : parseInfoList(list)) parts.push_back(std::move(text));
      }
    }
    // Advances by the declared size, not by what was read, plus a pad byte for odd sizes: 7 bytes
    // of data move it by 16. An offset past the end makes the next header read come up short,
    // which ends the walk.
    offset += 8 + uint64_t(size) + (size % 2);
    if (parts.size() >= maxParts) break;
  }
  ::close(fd);
  std::string joined = dedupJoin(parts);
  if (joined.empty()) return std::nullopt;
  return joined;
}

std::string assetDescription(const std::string& path) { return dedupJoin(MediaTags::descriptionTexts(path)); }

std::string read(const std::string& path) {
  std::string extension = LibraryScanner::lowercaseExtension(path);
  std::string text;
  if (extension == "wav" || extension == "wave" || extension == "bwf") {
    text = riffDescription(path).value_or("");
  }
  // Also the fallback for a WAV file whose chunks gave no text.
  if (text.empty()) text = assetDescription(path);
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  // Cuts by grapheme, so an accented letter or emoji made of several code points is never split.
  return Unicode::prefixGraphemes(trimmed(text), maxCharacters);
}

}  // namespace EmbeddedDescription
