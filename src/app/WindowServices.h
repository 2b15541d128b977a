#pragma once
// The bridge's services that stand on the main window: its frame, questions over it, the file
// panels, drags from it, the clipboard and share. Each looks the window up when used, so they
// can be given to the bridge before the window exists.
#include "bridge/BridgeServices.h"

#include <memory>

class WebViewHost;

namespace WindowServices {

void add(BridgeServices& services, const std::shared_ptr<std::weak_ptr<WebViewHost>>& view);

}  // namespace WindowServices
