#include "bridge/BridgeHandlers.h"

#include "bridge/SettingsHandlers.h"
#include "bridge/OnlineHandlers.h"

namespace BridgeHandlers {

void installAll(NativeBridge& bridge) {
  SettingsHandlers::install(bridge);
  OnlineHandlers::install(bridge);
}

}  // namespace BridgeHandlers
