#include "bridge/BridgeServices.h"

#include "platform/desktop/VolumeMonitor.h"
#include "platform/desktop/Workspace.h"
#include "render/ReverseExporter.h"

#include <exception>

BridgeServices BridgeServices::standard() {
  BridgeServices services;
  services.revealFile = Workspace::revealFile;
  services.copyText = Workspace::copyText;
  services.openURL = [](const std::string& url) { Workspace::openURL(url); };
  services.outputDevices = AudioOutputDeviceManager::listOutputDevices;
  services.renderReversed = [](const std::string& source,
                               const std::optional<std::pair<double, double>>& range) -> std::optional<std::string> {
    try {
      return ReverseExporter::renderReversed(source, range);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  services.observeVolumes = VolumeMonitor::observe;
  services.moveToTrash = DesktopTrash::moveToTrash;
  services.clearUserLock = DesktopTrash::clearImmutable;
  return services;
}
