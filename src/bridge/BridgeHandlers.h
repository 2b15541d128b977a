#pragma once
// Installs every handler area's handlers, then the library upkeep's hooks, on a new bridge. A new
// handler area adds its install call to installAll.
class NativeBridge;

namespace BridgeHandlers {
void installAll(NativeBridge& bridge);
}
