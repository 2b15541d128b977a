/*
 * Tells scans which extensions to take and which folders to leave alone. The folder lists build on
 * one another: the download folders go into the import roots, and isOnlineImportPath() walks
 * those. Each list is a function-local static, so the returned references stay valid until the
 * process exits.
 */
#include "library/ScanFilters.h"

#include "platform/files/Folders.h"
#include "platform/files/Paths.h"

namespace FolderScanner {

const std::set<std::string>& supportedExtensions() {
  static const std::set<std::string> extensions = {"wav", "aif", "aiff", "aifc", "mp3", "m4a",
                                                   "aac", "caf", "flac", "w64",  "au",  "snd"};
  return extensions;
}

}  // namespace FolderScanner

namespace LibraryScanner {

const std::set<std::string>& supportedExtensions() { return FolderScanner::supportedExtensions(); }

std::string onlineOriginalsFolder(const std::string& sourceId) {
  return Paths::join(Folders::dataHome(), "TAMBRELIX/online/" + sourceId + "/originals");
}

const std::vector<std::string>& onlineDownloadFolders() {
  static const std::vector<std::string> folders = [] {
    std::string music = Folders::musicFolder();
    return std::vector<std::string>{Paths::join(music, "TAMBRELIX/Freesound"),
                                    Paths::join(music, "TAMBRELIX/Wikimedia Commons"),
                                    onlineOriginalsFolder("commons")};
  }();
  return folders;
}

const std::vector<std::string>& onlineImportRoots() {
  static const std::vector<std::string> roots = [] {
    std::vector<std::string> list = onlineDownloadFolders();
    std::string caches = Folders::cacheHome();
    if (!caches.empty()) list.push_back(Paths::join(caches, "TAMBRELIX/online"));
    return list;
  }();
  return roots;
}

bool isOnlineImportPath(const std::string& path) {
  // Asked for every entry of a scan: compared in place, no string built.
  for (const auto& root : onlineImportRoots()) {
    // A root covers itself and what follows it after a "/": the root "/m/Freesound" takes
    // "/m/Freesound/a.wav" but not "/m/Freesound2/a.wav".
    if (path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/')) {
      return true;
    }
  }
  return false;
}

std::string lowercaseExtension(const std::string& path) {
  std::string extension = Paths::extension(path);
  // Without the cast, a byte above 127 could reach tolower() as a negative number, which is
  // undefined.
  for (char& c : extension) c = char(std::tolower(uint8_t(c)));
  return extension;
}

}  // namespace LibraryScanner
