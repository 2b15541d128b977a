#include "platform/media/TruncatedAudio.h"

#include "platform/files/FileIO.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/PcmBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace TruncatedAudio {

namespace {

// Real files have a handful of chunks; a walk past this many is not a header worth trusting.
constexpr int maxChunks = 4096;

uint64_t number(std::string_view bytes, size_t at, size_t count, bool bigEndian) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    uint64_t byte = static_cast<unsigned char>(bytes[at + i]);
    value |= byte << (8 * (bigEndian ? count - 1 - i : i));
  }
  return value;
}

class File {
 public:
  explicit File(const std::string& path) : fd_(FileIO::openRegularFile(path)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool open() const { return fd_ >= 0; }
  uint64_t size() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? uint64_t(st.st_size) : 0;
  }
  std::string at(uint64_t offset, size_t count) const {
    std::string bytes(count, '\0');
    ssize_t n = ::pread(fd_, bytes.data(), count, off_t(offset));
    bytes.resize(n > 0 ? size_t(n) : 0);
    return bytes;
  }

 private:
  int fd_;
};

// Walks the chunks after the 12-byte form header up to the sound data chunk.
bool chunksRunPastEnd(const File& file, bool bigEndian, std::string_view dataId, uint64_t rf64DataBytes) {
  const uint64_t size = file.size();
  uint64_t offset = 12;
  for (int i = 0; i < maxChunks; ++i) {
    std::string header = file.at(offset, 8);
    if (header.size() < 8) return offset < size;  // a chunk header cut in two
    uint64_t bytes = number(header, 4, 4, bigEndian);
    const bool data = std::string_view(header).substr(0, 4) == dataId;
    if (data && !bigEndian && bytes == 0xFFFFFFFFu) bytes = rf64DataBytes;
    if (data && (bytes == 0 || bytes == 0xFFFFFFFFu)) return false;  // left open by the writer
    if (offset + 8 + bytes > size) return true;
    if (data) return false;
    offset += 8 + bytes + (bytes & 1);
  }
  return false;
}

bool flacDecodesShort(const std::string& path) {
  std::unique_ptr<AudioFileReader> reader;
  try {
    reader = AudioFileReader::open(path);
  } catch (const std::exception&) {
    return false;
  }
  if (!reader || reader->length() <= 0) return false;
  PcmBuffer buffer(reader->processingFormat(), 1 << 15);
  int64_t frames = 0;
  try {
    while (uint32_t n = reader->read(buffer)) frames += n;
  } catch (const std::exception&) {
  }
  return frames < reader->length();
}

}  // namespace

bool holdsLessThanDeclared(const std::string& path) {
  File file(path);
  if (!file.open()) return false;
  const std::string head = file.at(0, 36);
  if (head.size() < 12) return false;
  const std::string_view form = std::string_view(head).substr(0, 4), kind = std::string_view(head).substr(8, 4);
  if (form == "RIFF" && kind == "WAVE") return chunksRunPastEnd(file, false, "data", 0);
  if (form == "RF64" && kind == "WAVE") {
    // The real data size lives in the ds64 chunk that follows the form header.
    if (head.size() < 36 || std::string_view(head).substr(12, 4) != "ds64") return false;
    return chunksRunPastEnd(file, false, "data", number(head, 28, 8, false));
  }
  if (form == "FORM" && (kind == "AIFF" || kind == "AIFC")) return chunksRunPastEnd(file, true, "SSND", 0);
  if (form == "fLaC") return flacDecodesShort(path);
  return false;
}

}  // namespace TruncatedAudio
