#include "bridge/BridgeHandlers.h"

#include "bridge/MixHandlers.h"
#include "bridge/SettingsHandlers.h"
#include "bridge/SoundstackHandlers.h"

namespace BridgeHandlers {

void installAll(NativeBridge& bridge) {
  SettingsHandlers::install(bridge);
  MixHandlers::install(bridge);
  SoundstackHandlers::install(bridge);
}

}  // namespace BridgeHandlers
