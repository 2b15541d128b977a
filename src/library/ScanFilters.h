#pragma once
// What the library's scans take: the audio extensions, and the online-import folders that
// belong to the online sources and are never scanned.
#include <set>
#include <string>
#include <vector>

namespace FolderScanner {
// The 12 lower-case extensions taken by every scan.
const std::set<std::string>& supportedExtensions();
}  // namespace FolderScanner

namespace LibraryScanner {
const std::set<std::string>& supportedExtensions();
// Where an online source keeps the originals it imported: <data>/TAMBRELIX/online/<id>/originals.
// They are the user's files, so not in the caches folder, which cleaners empty.
std::string onlineOriginalsFolder(const std::string& sourceId);
// The download folders of the online sources, each an exact path that is never a library folder:
// <Music>/TAMBRELIX/Freesound, <Music>/TAMBRELIX/Wikimedia Commons (<Music> being the platform's
// music folder) and the originals folder of "commons". Built once per process.
const std::vector<std::string>& onlineDownloadFolders();
// The folders scans leave to the online sources: the download folders and, when the platform
// names a caches folder, <caches>/TAMBRELIX/online. Built once per process.
const std::vector<std::string>& onlineImportRoots();
bool isOnlineImportPath(const std::string& path);
// The extension of a path in lower case (ASCII), empty when none.
std::string lowercaseExtension(const std::string& path);
}  // namespace LibraryScanner
