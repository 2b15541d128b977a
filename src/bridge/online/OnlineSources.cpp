/*
 * Holds the process-wide list of online sources, finds one by id or by path prefix, and looks
 * after their folders on disk. trimCache gathers a folder's files and hands them to trimEntries,
 * which alone decides the order and the stopping point and deletes through a callback.
 */
#include "bridge/online/OnlineSources.h"

#include "library/ScanFilters.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"

#include <algorithm>
#include <filesystem>

namespace OnlineSources {

namespace {
std::vector<std::shared_ptr<OnlineSource>>& registry() {
  // Built on first use and not locked, hence the main-thread rule for the registry.
  static std::vector<std::shared_ptr<OnlineSource>> sources;
  return sources;
}
}  // namespace

const std::vector<std::shared_ptr<OnlineSource>>& all() { return registry(); }

// Iterators into all() end here, but a source somebody still holds by shared_ptr lives on.
void install(std::vector<std::shared_ptr<OnlineSource>> sources) { registry() = std::move(sources); }

std::shared_ptr<OnlineSource> source(const std::string& id) {
  if (id.empty()) return nullptr;
  for (const auto& s : registry())
    if (s->id() == id) return s;
  return nullptr;
}

std::shared_ptr<OnlineSource> sourceForPath(const std::string& path) {
  for (const auto& s : registry()) {
    std::string prefix = s->id() + "://";
    if (path.compare(0, prefix.size(), prefix) == 0) return s;
  }
  return nullptr;
}

std::string cacheDirectory(const std::string& id) {
  std::string base = Folders::cacheHome();
  if (base.empty()) base = std::filesystem::temp_directory_path().string();
  const std::string folder = Paths::join(base, "TAMBRELIX/online/" + id);
  FileIO::createDirectories(folder).ignore("a folder that is not there fails the first write into it");
  return folder;
}

std::string originalsDirectory(const std::string& id) {
  const std::string folder = LibraryScanner::onlineOriginalsFolder(id);
  FileIO::createDirectories(folder).ignore("a folder that is not there fails the first write into it");
  return folder;
}

std::vector<std::string> trimEntries(std::vector<CacheEntry> entries, int64_t limitBytes, const std::string& keep,
                                     const std::function<bool(const std::string& name)>& remove) {
  // A negative size counts as zero, here and when subtracting, so the total stays consistent.
  int64_t total = 0;
  for (const auto& e : entries) total += std::max<int64_t>(e.size, 0);
  std::vector<std::string> removed;
  if (total <= limitBytes) return removed;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CacheEntry& a, const CacheEntry& b) { return a.modified < b.modified; });
  for (const auto& e : entries) {
    // With sizes 40, 30 and 50 from oldest to newest and a limit of 80, the total of 120 drops to
    // 80 after the first removal and the loop stops.
    if (total <= limitBytes) break;
    // A skipped entry leaves the total as it was, so newer entries go in its place and the result
    // may stay above the limit.
    if (e.name == keep || !remove(e.name)) continue;
    total -= std::max<int64_t>(e.size, 0);
    removed.push_back(e.name);
  }
  return removed;
}

void trimCache(const std::string& folder, int64_t limitBytes, const std::string& keep) {
  auto names = FileIO::list(folder);
  if (!names) return;
  std::vector<CacheEntry> entries;
  for (const auto& name : *names) {
    const std::string path = Paths::join(folder, name);
    // Only regular files are cache entries; a folder (or a link to one) is never the trim's.
    if (FileIO::isSymlink(path) || !FileIO::isRegularFile(path)) continue;
    auto size = FileIO::size(path);
    if (!size) continue;
    // Without a readable date a file sorts before the dated ones and goes first.
    entries.push_back({name, *size, FileIO::modificationTime(path).value_or(-1e300)});
  }
  // removeFile's result is true on failure, while trimEntries expects true for a removal, hence
  // the negation.
  trimEntries(std::move(entries), limitBytes, keep,
              [&](const std::string& name) { return !FileIO::removeFile(Paths::join(folder, name)); });
}

}  // namespace OnlineSources
