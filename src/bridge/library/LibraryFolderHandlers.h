#pragma once
// The library's folder set as the page changes it: the folder panel with its rule for nested
// folders, removal, rescans with progress, the library-wide rebuild, the recordings folder and
// the folders the bridge manages itself (the emptied "//stacks//" folder, the online download
// folders kept out of the library).
#include "library/LibraryDatabase.h"

#include <functional>
#include <string>
#include <vector>

class NativeBridge;

namespace LibraryFolderHandlers {

void install(NativeBridge& bridge);

// Shows the folder panel and adds the chosen folder (also the menu's add-folder action).
void presentChooseFolder(NativeBridge& bridge);
// Rescans every library folder that is not offline (the menu's rebuild action).
void rebuildLibraryIndex(NativeBridge& bridge);
// Scans the folders one after another as start-up scans (progress with a heartbeat, the
// metadata sweep held back). prepare runs on the scan thread first; completion on the main queue.
void scanFoldersReportingProgress(NativeBridge& bridge, std::vector<LibraryDatabase::Folder> folders,
                                  std::function<void()> prepare, std::function<void()> completion);
// At launch: empties "//stacks//" and drops the online download folders from the library.
void syncVirtualLibraryAtStartup(NativeBridge& bridge);

// The name a newly chosen folder gets: its own when already listed, else its last component,
// then "component (parent)", then "component 2", "component 3", ...
std::string chooseFolderName(const std::string& path, const std::vector<LibraryDatabase::Folder>& folders);

std::string recordingsFolder();
// Whether path is one of the online download folders (LibraryScanner::onlineDownloadFolders), by
// exact text: a folder inside one, or one with a trailing "/", is not one.
bool isOnlineImportFolder(const std::string& path);

}  // namespace LibraryFolderHandlers
