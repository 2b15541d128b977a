#include "render/BextWriter.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace BextWriter {

namespace {

constexpr size_t fixedSize = 602;  // every field before the coding history
constexpr uint64_t maxRiff = 0xFFFFFFFFull;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void put32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

std::string fixedText(const unsigned char* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// Walks the chunks after the WAVE header: visit(id, size, dataOffset) for each.
template <class Visit>
bool walk(FILE* f, Visit visit) {
  unsigned char header[12];
  if (std::fread(header, 1, 12, f) != 12 || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
    return false;
  uint64_t riffEnd = uint64_t(le32(header + 4)) + 8;
  uint64_t at = 12;
  unsigned char chunk[8];
  while (at + 8 <= riffEnd && std::fread(chunk, 1, 8, f) == 8) {
    uint32_t size = le32(chunk + 4);
    std::string id(reinterpret_cast<char*>(chunk), 4);
    if (!visit(id, size, at + 8)) return true;
    at += 8 + uint64_t(size) + (size & 1);
    if (fseeko(f, off_t(at), SEEK_SET) != 0) return false;
  }
  return true;
}

std::vector<unsigned char> chunkBytes(const Fields& fields) {
  std::vector<unsigned char> data(fixedSize, 0);
  auto copy = [&](const std::string& text, size_t offset, size_t n) {
    std::memcpy(data.data() + offset, text.data(), std::min(n, text.size()));
  };
  copy(fields.description, 0, 256);
  copy(fields.originator, 256, 32);
  copy(fields.originatorReference, 288, 32);
  data[346] = 1;  // version 1
  data.insert(data.end(), fields.codingHistory.begin(), fields.codingHistory.end());
  std::vector<unsigned char> out = {'b', 'e', 'x', 't'};
  put32(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
  return out;
}

}  // namespace

std::optional<Fields> existingFields(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::nullopt;
  std::optional<Fields> found;
  walk(f.get(), [&](const std::string& id, uint32_t size, uint64_t) {
    if (id != "bext") return true;
    // The coding history of a sane chunk is small; a huge one is read only up to a bound.
    std::vector<unsigned char> data(std::min<uint32_t>(size, 1 << 20));
    data.resize(std::fread(data.data(), 1, data.size(), f.get()));
    if (data.size() < 320) return false;
    Fields fields;
    fields.description = fixedText(data.data(), 256);
    fields.originator = fixedText(data.data() + 256, 32);
    fields.originatorReference = fixedText(data.data() + 288, 32);
    if (data.size() > fixedSize) fields.codingHistory = fixedText(data.data() + fixedSize, data.size() - fixedSize);
    found = fields;
    return false;
  });
  return found;
}

void writeWave(const std::string& source, const Fields& fields, const std::string& destination) {
  File in(std::fopen(source.c_str(), "rb"));
  if (!in) throw Error(std::string("The file couldn't be opened: ") + std::strerror(errno));
  struct Chunk {
    uint32_t size;
    uint64_t offset;
    std::array<char, 4> id;
  };
  std::vector<Chunk> chunks;
  bool riff = walk(in.get(), [&](const std::string& id, uint32_t size, uint64_t offset) {
    if (id != "bext") chunks.push_back({size, offset, {id[0], id[1], id[2], id[3]}});
    return true;
  });
  if (!riff) throw Error("The file is not a WAV file.");

  File out(std::fopen(destination.c_str(), "wb"));
  if (!out) throw Error(std::string("The file couldn't be saved: ") + std::strerror(errno));
  auto fail = [&](const std::string& message) {
    out.reset();
    std::remove(destination.c_str());
    throw Error(message);
  };
  auto bext = chunkBytes(fields);
  unsigned char header[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  if (std::fwrite(header, 1, 12, out.get()) != 12 || std::fwrite(bext.data(), 1, bext.size(), out.get()) != bext.size())
    fail(std::string("The file couldn't be saved: ") + std::strerror(errno));
  uint64_t written = 4 + bext.size();
  std::vector<char> buffer(1 << 20);
  for (const auto& chunk : chunks) {
    uint64_t length = uint64_t(chunk.size) + (chunk.size & 1);
    std::vector<unsigned char> head;
    head.insert(head.end(), chunk.id.begin(), chunk.id.end());
    put32(head, chunk.size);
    if (std::fwrite(head.data(), 1, 8, out.get()) != 8 || fseeko(in.get(), off_t(chunk.offset), SEEK_SET) != 0)
      fail("The file couldn't be saved.");
    for (uint64_t left = length; left > 0;) {
      size_t n = size_t(std::min<uint64_t>(left, buffer.size()));
      size_t got = std::fread(buffer.data(), 1, n, in.get());
      // A last chunk cut short (a truncated file) is padded so the header stays true.
      if (got < n) std::memset(buffer.data() + got, 0, n - got);
      if (std::fwrite(buffer.data(), 1, n, out.get()) != n) fail("The file couldn't be saved: " + std::string(std::strerror(errno)));
      left -= n;
    }
    written += 8 + length;
  }
  if (written > maxRiff) fail("The file is too large for a WAV file.");
  unsigned char size[4];
  for (int i = 0; i < 4; ++i) size[i] = static_cast<unsigned char>(written >> (8 * i));
  if (fseeko(out.get(), 4, SEEK_SET) != 0 || std::fwrite(size, 1, 4, out.get()) != 4 || std::fflush(out.get()) != 0 ||
      fsync(fileno(out.get())) != 0)
    fail("The file couldn't be saved: " + std::string(std::strerror(errno)));
  if (std::fclose(out.release()) != 0) {
    std::remove(destination.c_str());
    throw Error("The file couldn't be saved.");
  }
}

}  // namespace BextWriter
