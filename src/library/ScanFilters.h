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
// Built once per process: <Music>/TAMBRELIX/Freesound, <Music>/TAMBRELIX/Wikimedia Commons and
// <caches>/TAMBRELIX/online.
const std::vector<std::string>& onlineImportRoots();
bool isOnlineImportPath(const std::string& path);
// The extension of a path in lower case (ASCII), empty when none.
std::string lowercaseExtension(const std::string& path);
}  // namespace LibraryScanner
