/*
 * Finds and deletes WAV files whose header disagrees with their length. sweep walks the render
 * folders and lets isUnfinishedWav judge the first bytes of each file against its size. A mismatch
 * alone does not delete: the file must also have been quiet long enough or be open in this
 * process.
 */
#include "export/UnfinishedRenders.h"

#include "export/RenderFolderTrim.h"
#include "platform/files/FileIO.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

namespace UnfinishedRenders {

namespace {

namespace fs = std::filesystem;

// Lowest byte first: 24 08 00 00 in hex reads as 0x0824, or 2084. The caller makes sure that at +
// count lies within bytes.
uint64_t littleEndian(std::string_view bytes, size_t at, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value |= uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// The files this process has open, as the kernel names them.
std::set<std::string> openFiles() {
  std::set<std::string> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code linkError;
    auto target = fs::read_symlink(entry.path(), linkError);
    if (!linkError) out.insert(target.string());
  }
  return out;
}

std::string head(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // 28 bytes reach just past the 64-bit size that an RF64 file keeps at offset 20.
  char bytes[28];
  in.read(bytes, sizeof bytes);
  return std::string(bytes, size_t(in.gcount()));
}

bool isWavName(const fs::path& path) {
  std::string extension = path.extension().string();
  for (auto& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".wav";
}

}  // namespace

bool isUnfinishedWav(std::string_view head, uint64_t fileSize) {
  if (fileSize < 12 || head.size() < 12) return true;
  if (head.substr(8, 4) != "WAVE") return false;
  // The declared size leaves out the first 8 bytes: a finished file of 2092 bytes declares 2084.
  if (head.substr(0, 4) == "RIFF") return littleEndian(head, 4, 4) + 8 != fileSize;
  if (head.substr(0, 4) == "RF64" && head.size() >= 28 && head.substr(12, 4) == "ds64")
    return littleEndian(head, 20, 8) + 8 != fileSize;
  return false;
}

std::vector<std::string> sweep(double quietSeconds, bool ownOpenFiles) {
  std::set<std::string> open = ownOpenFiles ? openFiles() : std::set<std::string>{};
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::vector<std::string> removed;
  for (const auto& folder : RenderFolderTrim::folders()) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      std::error_code statusError;
      if (it->is_symlink(statusError) || !it->is_regular_file(statusError) || !isWavName(it->path())) continue;
      std::string path = it->path().string();
      auto size = it->file_size(statusError);
      if (statusError || !isUnfinishedWav(head(path), size)) continue;
      auto modified = FileIO::modificationTime(path);
      // A file whose modification time cannot be read does not count as quiet.
      bool quiet = modified && now - *modified >= quietSeconds;
      // The kernel lists resolved paths, so this one is resolved too before the lookup.
      bool held = !open.empty() && open.count(fs::canonical(it->path(), statusError).string());
      if ((quiet || held) && !FileIO::removeFile(path)) removed.push_back(path);
    }
  }
  return removed;
}

}  // namespace UnfinishedRenders
