/*
 * Turns the progress and the end of online downloads into page events and posts on the bridge's
 * notifications. install hangs both functions on callbacks that hold the bridge weakly, so a
 * report that comes after the bridge is gone is dropped. Progress does nothing without a web view,
 * while a finished import posts its notification even then.
 */
#include "bridge/online/OnlineEvents.h"

#include "bridge/BridgeNotifications.h"
#include "bridge/NativeBridge.h"
#include "bridge/online/OnlineProgress.h"
#include "bridge/online/OnlineSources.h"
#include "platform/files/Paths.h"

namespace OnlineEvents {

// The bridge must already be owned by a shared_ptr here: otherwise weak_from_this gives an empty
// pointer and both callbacks do nothing.
void install(NativeBridge& bridge) {
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  OnlineProgress::setHook(
      [weak](const std::string& path, const std::string& phase, double fraction, int64_t done, int64_t total) {
        if (auto self = weak.lock()) progress(*self, path, phase, fraction, done, total);
      });
  bridge.setOnlineImportFinished(
      [weak](const std::string& path, const std::optional<std::string>& file, const std::optional<std::string>& error) {
        if (auto self = weak.lock()) importFinished(*self, path, file, error);
      });
}

void progress(NativeBridge& bridge, const std::string& path, const std::string& phase, double fraction, int64_t done,
              int64_t total) {
  if (!bridge.webView()) return;
  bridge.emit("onlineDownload",
              {{"path", path}, {"phase", phase}, {"fraction", fraction}, {"done", done}, {"total", total}});
  bridge.notifications().post(BridgeNotifications::onlineDownload, {{"phase", phase}, {"fraction", fraction}});
}

void importFinished(NativeBridge& bridge, const std::string& path, const std::optional<std::string>& file,
                    const std::optional<std::string>& error) {
  bridge.notifications().post(BridgeNotifications::remoteLoaded);
  if (!bridge.webView()) return;
  auto source = OnlineSources::sourceForPath(path);
  if (!source) return;
  // The file alone decides success: when it is there, error is not looked at, and with neither the
  // page gets "Import failed".
  if (!file)
    bridge.emit("onlineImported",
                {{"path", path}, {"error", error.value_or("Import failed")}, {"source", source->id()}});
  else
    bridge.emit("onlineImported",
                {{"path", path}, {"file", *file}, {"name", Paths::lastComponent(*file)}, {"source", source->id()}});
}

}  // namespace OnlineEvents
