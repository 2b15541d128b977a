#pragma once
// "--virtual-sync-probe": the application's library folder counts before and after the saved
// soundstacks' virtual folder is emptied, with the bridge built as at launch in between.
namespace VirtualSyncProbe {
int run();
}
