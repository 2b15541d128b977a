#pragma once
// The page's project rename: the transaction, then the bridge following it; the answer waits
// until the library has moved its rows. Main thread.

class NativeBridge;

namespace ProjectRenameHandlers {

void install(NativeBridge& bridge);

}  // namespace ProjectRenameHandlers
