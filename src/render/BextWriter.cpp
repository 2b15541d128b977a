/*
 * Reads the text fields of a bext chunk from RIFF/WAVE data and writes WAVE files that carry a new
 * one. Memory and files are read through the same Source interface, and walk lists their chunks
 * for both fieldsFrom and rewrite. rewrite copies the other chunks byte for byte and swaps the
 * bext chunk, while transcodeToWave decodes the audio and stores it as 24-bit integers. Both
 * settle the sizes before opening an Output, which deletes its file unless close succeeds.
 */
#include "render/BextWriter.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/formats/Unicode.h"
#include "platform/media/AudioFileReader.h"
#include "state/AudioFileOpener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace BextWriter {

namespace {

// The largest value a 32-bit size field can hold.
constexpr uint64_t kRiffLimit = 0xFFFFFFFFull;
// The sum of the fixed fields bextChunk writes: 256 + 32 + 32 + 10 + 8 + 8 + 2 + 64 + 190. The
// coding history starts at this offset.
constexpr size_t kBextFixedBody = 602;

// Low byte first, as RIFF stores numbers: 0x1234 becomes 34 12.
void put16(std::string& s, uint16_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8));
}
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
// Takes unsigned bytes and widens each before shifting, so a high top byte cannot spill into a
// sign.
uint32_t get32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Random access to the bytes of a file or of memory.
class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t size() const = 0;
  // Exactly n bytes at offset; false when they cannot be read.
  virtual bool read(uint64_t offset, size_t n, char* out) const = 0;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool read(uint64_t offset, size_t n, char* out) const override {
    if (offset + n > bytes_.size()) return false;
    std::memcpy(out, bytes_.data() + offset, n);
    return true;
  }

 private:
  // A view, not a copy: the caller's bytes must outlive this object.
  std::string_view bytes_;
};

class FileSource final : public Source {
 public:
  // Regular files only, opened without waiting: a FIFO or device must not hold the caller.
  explicit FileSource(const std::string& path) {
    std::string reason;
    const int fd = FileIO::openRegularFile(path, &reason);
    if (fd < 0) throw RenderFailure("Could not open \"" + path + "\": " + reason);
    struct stat status {};
    // Asked of the open descriptor rather than the path, so the size belongs to the very file
    // being read.
    if (::fstat(fd, &status) != 0) {
      ::close(fd);
      throw RenderFailure("Could not open \"" + path + "\": " + std::strerror(errno));
    }
    // From here on the FILE owns the descriptor and fclose closes it; until then it has to be
    // closed by hand.
    file_ = ::fdopen(fd, "rb");
    if (!file_) {
      ::close(fd);
      throw RenderFailure("Could not open \"" + path + "\": " + std::strerror(errno));
    }
    size_ = uint64_t(status.st_size);
  }
  ~FileSource() override { std::fclose(file_); }
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, size_t n, char* out) const override {
    // Each read seeks first and so moves the position of the shared FILE. Despite the const, one
    // object must not be read from two threads at once.
    if (offset + n > size_ || std::fseek(file_, long(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, n, file_) == n;
  }

 private:
  FILE* file_ = nullptr;
  uint64_t size_ = 0;
};

// The id has no closing NUL, so it is compared with memcmp and copied with an explicit length of
// 4.
struct Chunk {
  char id[4];
  uint64_t bodyOffset;
  uint64_t bodyLength;  // as kept: cut at the end of the data
};

// The chunk walk: from byte 12, headers of 8 bytes, bodies cut at the end of the data, the pad
// byte of an odd declared size skipped whatever it holds. The RIFF size field is never read.
std::vector<Chunk> walk(const Source& source) {
  std::vector<Chunk> chunks;
  const uint64_t end = source.size();
  uint64_t at = 12;
  // The first test guards the unsigned subtraction: a declared size may carry the position past
  // the end, where the difference would wrap to a huge number.
  while (end >= at && end - at >= 8) {
    unsigned char header[8];
    if (!source.read(at, 8, reinterpret_cast<char*>(header))) break;
    const uint64_t declared = get32(header + 4);
    Chunk c;
    std::memcpy(c.id, header, 4);
    c.bodyOffset = at + 8;
    // A chunk that declares 1000 bytes with 300 left is kept with 300. The step below still uses
    // the declared size, which ends the walk.
    c.bodyLength = std::min(declared, end - c.bodyOffset);
    chunks.push_back(c);
    at = c.bodyOffset + declared + (declared & 1);
  }
  return chunks;
}

bool idIs(const Chunk& c, const char* id) { return std::memcmp(c.id, id, 4) == 0; }

// Stops at the first NUL, or takes the full width when the field is filled to its last byte. The
// text is repaired because the stored bytes need not be valid UTF-8.
std::string zeroCut(const char* p, size_t n) {
  const char* z = static_cast<const char*>(std::memchr(p, 0, n));
  return Unicode::repairedUtf8(std::string(p, z ? size_t(z - p) : n));
}

std::optional<Fields> fieldsFrom(const Source& source) {
  if (source.size() < 13) return std::nullopt;
  char head[12];
  if (!source.read(0, 12, head) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return std::nullopt;
  for (const Chunk& c : walk(source)) {
    // A bext chunk too short for the fixed fields is passed over, and the first one long enough is
    // used.
    if (!idIs(c, "bext") || c.bodyLength < kBextFixedBody) continue;
    // The coding history is read whole; a chunk size is 32-bit, so this stays under 4 GiB.
    std::string body(size_t(c.bodyLength), '\0');
    if (!source.read(c.bodyOffset, body.size(), body.data())) return std::nullopt;
    Fields f;
    f.description = zeroCut(body.data(), 256);
    f.originator = zeroCut(body.data() + 256, 32);
    f.originatorReference = zeroCut(body.data() + 288, 32);
    f.codingHistory = zeroCut(body.data() + kBextFixedBody, body.size() - kBextFixedBody);
    return f;
  }
  return std::nullopt;
}

// A file_ that is not null means the file is unfinished and the destructor deletes it. When
// opening fails, the constructor throws and the destructor does not run.
class Output {
 public:
  explicit Output(const std::string& path) : path_(path), file_(openForWriting(path)) {
    if (!file_) fail("Could not create");
  }
  // A file left unfinished by a failure is removed: its header may claim audio it never got.
  ~Output() {
    if (!file_) return;
    std::fclose(file_);
    FileIO::removeFile(path_).ignore("the write error that led here is what is reported");
  }
  void write(const char* p, size_t n) {
    if (n && std::fwrite(p, 1, n, file_) != n) fail("Could not write");
  }
  void write(const std::string& s) { write(s.data(), s.size()); }
  void seek(long offset) {
    if (std::fseek(file_, offset, SEEK_SET) != 0) fail("Could not write");
  }
  void close() {
    FILE* f = file_;
    // Cleared before fclose, so the destructor neither closes the file again nor deletes a
    // finished one.
    file_ = nullptr;
    // Buffered bytes may reach the disk only here, so a full disk can first show up at this point.
    if (std::fclose(f) == 0) return;
    // Saved because the removal may change errno, which fail turns into the message.
    const int saved = errno;
    FileIO::removeFile(path_).ignore("the close error is what is reported");
    errno = saved;
    fail("Could not finish");
  }

 private:
  // Paths of any length, as the readers open them.
  static FILE* openForWriting(const std::string& path) {
    int fd = FileIO::openPath(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, "wb");
    if (!file) ::close(fd);
    return file;
  }

  [[noreturn]] void fail(const char* what) {
    throw RenderFailure(std::string(what) + " \"" + path_ + "\": " + std::strerror(errno));
  }
  std::string path_;
  FILE* file_;
};

// The size is cut to 32 bits, so callers check it against kRiffLimit first. The explicit length
// lets it take a Chunk id that has no NUL.
std::string header(const char* id, uint64_t size) {
  std::string s(id, 4);
  put32(s, uint32_t(size));
  return s;
}

// Two passes over the same chunks: the first adds up the size the RIFF header needs, the second
// writes. Both must drop the old bext chunks and place the new one by the same rule, after the
// first "fmt " or else at the end.
void rewrite(const Source& source, const Fields& fields, const std::string& destination) {
  const std::vector<Chunk> chunks = walk(source);
  const std::string bext = bextChunk(fields);
  uint64_t total = 12;
  bool sawFmt = false;
  for (const Chunk& c : chunks) {
    if (idIs(c, "bext")) continue;
    // Eight header bytes, the body and a pad byte when it is odd: a body of 5 bytes takes 14.
    total += 8 + c.bodyLength + (c.bodyLength & 1);
    if (!sawFmt && idIs(c, "fmt ")) {
      sawFmt = true;
      total += bext.size();
    }
  }
  if (!sawFmt) total += bext.size();
  // The RIFF size leaves out its own first 8 bytes. Checked before Output is opened, so an
  // oversized result does not empty an existing destination.
  if (total - 8 > kRiffLimit) throw RenderFailure("The file is too large for a RIFF/WAVE file");

  Output out(destination);
  out.write(header("RIFF", total - 8) + "WAVE");
  std::vector<char> block(1 << 20);
  bool wroteBext = false;
  for (const Chunk& c : chunks) {
    if (idIs(c, "bext")) continue;
    out.write(header(c.id, c.bodyLength));
    for (uint64_t done = 0; done < c.bodyLength;) {
      size_t n = size_t(std::min<uint64_t>(block.size(), c.bodyLength - done));
      if (!source.read(c.bodyOffset + done, n, block.data())) throw RenderFailure("Could not read the source file");
      out.write(block.data(), n);
      done += n;
    }
    if (c.bodyLength & 1) out.write("\0", 1);
    if (!wroteBext && idIs(c, "fmt ")) {
      out.write(bext);
      wroteBext = true;
    }
  }
  if (!wroteBext) out.write(bext);
  out.close();
}

std::string localNow(const char* pattern) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Holds both patterns used here; strftime answers 0 when the text does not fit, which would give
  // an empty string.
  char text[32];
  size_t n = std::strftime(text, sizeof text, pattern, &local);
  return std::string(text, n);
}

}  // namespace

bool isRIFFWave(std::string_view bytes) {
  // The length test has to come first, since substr throws for a start beyond the end.
  return bytes.size() >= 13 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE";
}

std::optional<Fields> existingFields(std::string_view bytes) { return fieldsFrom(MemorySource(bytes)); }

std::optional<Fields> existingFieldsOfFile(const std::string& path) {
  try {
    return fieldsFrom(FileSource(path));
  } catch (const RenderFailure&) {
    return std::nullopt;
  }
}

// Adds whole graphemes while they fit, so a character is not cut in half, and fills up with NULs.
// At width 4, "abcé" keeps "abc" and one NUL, because the two bytes of "é" would make 5. Text that
// fills the width exactly gets no NUL.
std::string fixed(const std::string& text, size_t width) {
  std::string out;
  for (size_t count = 1;; ++count) {
    std::string prefix = Unicode::prefixGraphemes(text, count);
    if (prefix.size() <= out.size() || prefix.size() > width) break;
    // Growth is also the end test: once the text is used up, the next prefix is no longer than
    // this one and the loop stops.
    out = std::move(prefix);
  }
  out.resize(width, '\0');
  return out;
}

std::string bextChunk(const Fields& fields) {
  std::string date = localNow("%Y-%m-%d");
  std::string time = localNow("%H:%M:%S");
  return bextChunk(fields, date, time);
}

// The order and widths here have to match the offsets fieldsFrom reads: 0, 256, 288 and, for the
// coding history, 602.
std::string bextChunk(const Fields& f, const std::string& date, const std::string& time) {
  std::string body;
  body += fixed(f.description, 256);
  body += fixed(f.originator, 32);
  body += fixed(f.originatorReference, 32);
  body += fixed(date, 10);
  body += fixed(time, 8);
  body.append(8, '\0');  // time reference
  put16(body, 1);        // version
  body.append(64 + 190, '\0');
  body += f.codingHistory;
  // The pad byte is made part of the body and its size, so the chunk is even in itself and callers
  // add its length as it stands. A history of 3 bytes gives 605, padded to 606.
  if (body.size() & 1) body.push_back('\0');
  if (body.size() > kRiffLimit - 64) throw RenderFailure("The coding history is too long for a bext chunk");
  return header("bext", body.size()) + body;
}

void writeWave(std::string_view bytes, const Fields& fields, const std::string& destination) {
  rewrite(MemorySource(bytes), fields, destination);
}

void writeWaveFile(const std::string& source, const Fields& fields, const std::string& destination) {
  // Opened before the destination is touched, so a source that cannot be opened costs nothing.
  FileSource input(source);
  // Opening the destination empties it: writing a file onto itself would lose it.
  auto same = Paths::realPath(destination);
  if (same && same == Paths::realPath(source)) throw RenderFailure("The destination is the source file itself");
  rewrite(input, fields, destination);
}

// Clamps to -1 through 1 and scales by 8388607, dropping the fraction: 0.5 gives 4194303, -1 gives
// -8388607. Infinities land on the two ends, and NaN becomes silence.
int32_t int24Sample(float x) {
  if (std::isnan(x)) return 0;
  double y = x < 1.0f ? double(std::max(x, -1.0f)) * 8388607.0 : 8388607.0;
  return int32_t(y);
}

// The header goes out first with the announced length, then the samples block by block. Only if
// the source delivers fewer frames is the header written again.
void transcodeToWave(const std::string& source, const Fields& fields, const std::string& destination) {
  auto file = AudioFileOpener::open(source);
  const AudioFormat format = file->processingFormat();
  const uint64_t channels = format.channelCount;
  // The header stores a whole number of hertz, so 44100.5 is written as 44100.
  const double wholeRate = std::floor(format.sampleRate);
  const uint64_t length = uint64_t(std::max<int64_t>(file->length(), 0));
  const std::string bext = bextChunk(fields);
  // Everything RIFF stores in 16 or 32 bits must fit, or the file would lie about itself.
  if (channels == 0 || channels * 3 > 65535 || !(wholeRate >= 1) || wholeRate >= 4294967296.0 ||
      double(channels) * wholeRate > 1431655765.0 || length >= (uint64_t(1) << 32))
    throw RenderFailure("The audio cannot be stored in a RIFF/WAVE file (channels, rate or length out of range)");
  const uint64_t blockAlign = channels * 3;
  // RIFF and WAVE take 12, the fmt chunk 8 + 16, then the bext chunk with its own header, and 8
  // for the data header.
  const uint64_t headerBytes = 12 + 8 + 16 + bext.size() + 8;
  auto riffSize = [&](uint64_t frames) {
    uint64_t data = frames * blockAlign;
    return headerBytes - 8 + data + (data & 1);
  };
  if (riffSize(length) > kRiffLimit || length * blockAlign > kRiffLimit)
    throw RenderFailure("The audio is too long for a RIFF/WAVE file");

  // Has the same length for any frame count, because bext is built once and captured; that is what
  // allows writing it over itself at the end.
  auto headerFor = [&](uint64_t frames) {
    const uint64_t data = frames * blockAlign;
    std::string h = header("RIFF", riffSize(frames)) + "WAVE" + header("fmt ", 16);
    // Format 1 is integer PCM.
    put16(h, 1);
    put16(h, uint16_t(channels));
    put32(h, uint32_t(wholeRate));
    // Fits in 32 bits, since the check above limits channels times rate to 1431655765, and three
    // times that is 4294967295.
    put32(h, uint32_t(double(blockAlign) * wholeRate));
    put16(h, uint16_t(blockAlign));
    put16(h, 24);
    return h + bext + header("data", data);
  };

  Output out(destination);
  out.write(headerFor(length));
  constexpr uint32_t kBlock = 65536;
  PcmBuffer buffer(format, kBlock);
  // Room for a full block at 3 bytes per sample, so the packing loop needs no bounds check.
  std::vector<char> bytes(size_t(kBlock) * blockAlign);
  uint64_t done = 0;
  while (done < length) {
    uint32_t got = file->read(buffer, uint32_t(std::min<uint64_t>(kBlock, length - done)));
    if (got == 0) break;
    char* p = bytes.data();
    for (uint32_t i = 0; i < got; ++i) {
      for (uint64_t c = 0; c < channels; ++c) {
        // Going through unsigned keeps the two's complement bits, and the low three bytes go out
        // first: -1 becomes FF FF FF.
        uint32_t v = uint32_t(int24Sample(buffer.channel(uint32_t(c))[i]));
        *p++ = char(v & 0xFF);
        *p++ = char((v >> 8) & 0xFF);
        *p++ = char((v >> 16) & 0xFF);
      }
    }
    out.write(bytes.data(), size_t(p - bytes.data()));
    done += got;
  }
  // Depends on the frames actually written, as riffSize does: 5 mono frames make 15 bytes and one
  // pad byte.
  if ((done * blockAlign) & 1) out.write("\0", 1);
  // A source that delivered fewer frames than it announced gets sizes that match what is there.
  if (done != length) {
    out.seek(0);
    out.write(headerFor(done));
  }
  out.close();
}

}  // namespace BextWriter
