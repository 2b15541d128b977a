#include "bridge/BridgeHandlers.h"

#include "bridge/SettingsHandlers.h"

namespace BridgeHandlers {

void installAll(NativeBridge& bridge) { SettingsHandlers::install(bridge); }

}  // namespace BridgeHandlers
