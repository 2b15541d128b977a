#include "bridge/BridgeHandlers.h"

#include "bridge/SettingsHandlers.h"
#include "bridge/OnlineHandlers.h"
#include "bridge/ProjectHandlers.h"

namespace BridgeHandlers {

void installAll(NativeBridge& bridge) {
  SettingsHandlers::install(bridge);
  OnlineHandlers::install(bridge);
  ProjectHandlers::install(bridge);
}

}  // namespace BridgeHandlers
