#include "export/RenderFolderTrim.h"

#include "export/UnfinishedRenders.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace RenderFolderTrim {

std::vector<std::string> plan(std::vector<Entry> entries, double now, const Limits& limits) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
  int64_t total = 0;
  for (const auto& entry : entries) total += entry.bytes;
  std::vector<std::string> doomed;
  for (const auto& entry : entries) {
    double age = now - entry.modified;
    if (entry.handedOut || !(age >= limits.minAgeSeconds)) continue;
    if (age > limits.maxAgeSeconds || total > limits.maxBytes) {
      doomed.push_back(entry.path);
      total -= entry.bytes;
    }
  }
  return doomed;
}

namespace {

// Size and newest modification of a file or a folder tree; links are counted as themselves.
void measure(const std::filesystem::path& path, Entry& entry, std::vector<std::string>& files) {
  std::error_code error;
  auto status = std::filesystem::symlink_status(path, error);
  if (error) return;
  if (auto modified = FileIO::modificationTime(path.string())) entry.modified = std::max(entry.modified, *modified);
  if (std::filesystem::is_directory(status)) {
    for (const auto& child : std::filesystem::directory_iterator(path, error)) measure(child.path(), entry, files);
  } else if (std::filesystem::is_regular_file(status)) {
    entry.bytes += int64_t(std::filesystem::file_size(path, error));
    files.push_back(path.string());
  }
}

}  // namespace

std::vector<std::string> folders() {
  static const char* const names[] = {"TAMBRELIX-Exports", "TAMBRELIX-FXRenders", "TAMBRELIX-Normalized",
                                      "TAMBRELIX-Reverse", "TAMBRELIX-LoopFades", "TAMBRELIX-FadeCurves"};
  auto base = Folders::temporaryBase();
  if (!base) return {};
  std::vector<std::string> out;
  for (const char* name : names) out.push_back(Paths::join(*base, name));
  return out;
}

void trim(const std::function<bool(const std::string&)>& isHandedOut, const Limits& limits) {
  std::vector<Entry> entries;
  for (const auto& folder : folders()) {
    auto children = FileIO::list(folder);
    if (!children) continue;
    for (const auto& child : *children) {
      Entry entry;
      entry.path = Paths::join(folder, child);
      std::vector<std::string> files;
      measure(entry.path, entry, files);
      entry.handedOut = isHandedOut && std::any_of(files.begin(), files.end(), isHandedOut);
      entries.push_back(std::move(entry));
    }
  }
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (const auto& path : plan(std::move(entries), now, limits))
    FileIO::removeTree(path).ignore("what stays is tried again at the next trim");
}

void atLaunch() {
  UnfinishedRenders::sweep(60, false);
  trim({});
}

}  // namespace RenderFolderTrim
