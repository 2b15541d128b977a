#pragma once
// Offline effect rendering: the slot record, its error, and the bounded synchronous loading
// of a plug-in by identifier. Calling thread; never the main thread of a running application.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/PluginHost.h"
#include "platform/PluginInstance.h"

namespace FXOfflineRenderer {

struct RenderError : std::runtime_error {
  explicit RenderError(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

// An error the plug-in host reported, passed on unchanged.
struct PlatformError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Slot {
  std::string identifier;
  std::optional<std::string> stateBase64;
  bool bypassed = false;
  std::shared_ptr<PluginInstance> liveUnit;  // borrowed instead of loading
};

using Instantiator = std::function<void(const ComponentCode&, PluginHost::Completion)>;

// Loads the slot's plug-in in its default state, waiting at most `timeoutSeconds` after the
// host call returned. Throws RenderError "Invalid plugin identifier: ", "Plugin not available: "
// or "Plugin instantiation timed out: " (each followed by the identifier), or PlatformError. A
// completion arriving after the time-out is dropped and its unit released.
std::shared_ptr<PluginInstance> instantiateSynchronously(const Slot& slot, const Instantiator& instantiator = {},
                                                         double timeoutSeconds = 10.0);

}  // namespace FXOfflineRenderer
