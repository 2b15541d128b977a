#include "bridge/BridgeCalls.h"

#include "platform/desktop/VolumeMonitor.h"
#include "render/ReverseExporter.h"

#include <exception>

BridgeCalls BridgeCalls::standard() {
  BridgeCalls calls;
  calls.outputDevices = AudioOutputDeviceManager::listOutputDevices;
  calls.renderReversed = [](const std::string& source,
                            const std::optional<std::pair<double, double>>& range) -> std::optional<std::string> {
    try {
      return ReverseExporter::renderReversed(source, range);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  calls.observeVolumes = VolumeMonitor::observe;
  calls.moveToTrash = DesktopTrash::moveToTrash;
  calls.clearUserLock = DesktopTrash::clearImmutable;
  return calls;
}
