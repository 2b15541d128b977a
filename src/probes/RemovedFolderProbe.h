#pragma once
// "--removed-folder-test": the library database's folder tombstones on a throw-away database.
namespace RemovedFolderProbe {
int run();
}
