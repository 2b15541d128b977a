#include "fx/FXOfflineRenderer.h"

#include <mutex>

#include "fx/FXPluginIdentifier.h"
#include "platform/Semaphore.h"

namespace FXOfflineRenderer {
namespace {
// Shared with the completion, which may outlive the waiting call.
struct Pending {
  std::mutex mutex;
  bool abandoned = false;
  std::unique_ptr<PluginInstance> unit;
  std::optional<std::string> error;
  Semaphore done;
};
}  // namespace

std::shared_ptr<PluginInstance> instantiateSynchronously(const Slot& slot, const Instantiator& instantiator,
                                                         double timeoutSeconds) {
  auto code = FXPluginIdentifier::decode(slot.identifier);
  if (!code) throw RenderError("Invalid plugin identifier: " + slot.identifier);
  auto pending = std::make_shared<Pending>();
  PluginHost::Completion completion = [pending](std::unique_ptr<PluginInstance> unit,
                                                std::optional<std::string> error) {
    std::lock_guard lock(pending->mutex);
    if (pending->abandoned) return;  // late: the unit dies here
    pending->unit = std::move(unit);
    pending->error = std::move(error);
    pending->done.signal();
  };
  if (instantiator)
    instantiator(*code, std::move(completion));
  else
    PluginHost::instantiate(*code, std::move(completion));
  bool answered = pending->done.wait(timeoutSeconds);
  std::lock_guard lock(pending->mutex);
  if (!answered) {
    pending->abandoned = true;
    throw RenderError("Plugin instantiation timed out: " + slot.identifier);
  }
  if (pending->error) throw PlatformError(*pending->error);
  if (pending->unit) return std::shared_ptr<PluginInstance>(std::move(pending->unit));
  throw RenderError("Plugin not available: " + slot.identifier);
}

}  // namespace FXOfflineRenderer
