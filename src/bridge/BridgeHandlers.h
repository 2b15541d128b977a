#pragma once
// Installs every handler area's handlers, then the library upkeep's hooks, on a new bridge. A new
// handler area adds its install call to installAll.
class NativeBridge;

#include "platform/desktop/PageMessage.h"

#include <memory>
#include <string>
#include <vector>

namespace BridgeHandlers {
void installAll(NativeBridge& bridge);
// The calls whose body their handler takes prepared (see WebViewHost::Options::preparedNames),
// and what it makes of one off the main thread.
std::vector<std::string> preparedNames();
std::shared_ptr<const PreparedCall> prepare(const PageMessage& message);
}  // namespace BridgeHandlers
