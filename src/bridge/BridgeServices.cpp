#include "bridge/BridgeServices.h"

#include "audio/AudioEngine.h"
#include "fx/FXChain.h"
#include "library/LibraryDatabase.h"
#include "library/LibraryScanner.h"
#include "platform/os/QuickLookPresenter.h"
#include "platform/os/Workspace.h"

BridgeServices BridgeServices::standard() {
  BridgeServices services;
  services.revealFile = Workspace::revealFile;
  services.quickLook = [](const std::string& path) { QuickLookPresenter::shared().show(path); };
  services.copyText = Workspace::copyText;
  services.openURL = [](const std::string& url) { Workspace::openURL(url); };
  services.outputDevices = AudioOutputDeviceManager::listOutputDevices;
  services.setOutputDevice = [](const std::optional<std::string>& uid) {
    AudioEngine::shared().setOutputDevice(
        AudioOutputDeviceManager::deviceId(uid, AudioOutputDeviceManager::listOutputDevices()));
  };
  services.deviceSampleRate = [] {
    auto& graph = AudioEngine::shared().sharedEngine();
    auto format = graph.outputFormat(graph.outputNode(), 0);
    return format ? format->sampleRate : 0.0;
  };
  services.librarySampleRate = [] { return LibraryDatabase::shared().dominantSampleRate(); };
  services.libraryFolders = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& folder : LibraryDatabase::shared().folders()) out.emplace_back(folder.name, folder.path);
    return out;
  };
  services.addLibraryFolder = [](const std::string& name, const std::string& path) {
    LibraryDatabase::shared().addFolder(name, path);
  };
  services.rescanFolder = [](const std::string& path, const std::string& name) {
    LibraryScanner::scanFilesystem(path, name, LibraryDatabase::shared(), 2000);
  };
  services.installTrackChainHook = [](std::function<void(const std::vector<FXSlotSetting>&)> hook) {
    FXChain::shared().onTrackChainChanged = std::move(hook);
  };
  return services;
}
