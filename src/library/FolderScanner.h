#pragma once
// One-pass scan of a folder (project folders) that opens every audio file and returns a full
// record per file. Writes nothing; runs on the caller's thread.
#include <functional>
#include <string>
#include <vector>

#include "library/LibraryFile.h"
#include "library/ScanFilters.h"

namespace FolderScanner {

// Hidden entries are skipped, online-import folders too; only regular files are taken,
// and no link that leads out of the folder.
// onProgress receives (files done, files total).
std::vector<LibraryFile> scan(const std::string& folder, const std::function<void(int, int)>& onProgress = {});
LibraryFile scanOne(const std::string& path, const std::string& folder);

}  // namespace FolderScanner
