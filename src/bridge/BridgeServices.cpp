#include "bridge/BridgeServices.h"

#include "analysis/SimilarityIndexer.h"
#include "audio/AudioEngine.h"
#include "audio/OutputMeter.h"
#include "fx/FXChain.h"
#include "library/LibraryDatabase.h"
#include "library/LibraryScanner.h"
#include "platform/os/QuickLookPresenter.h"
#include "platform/os/VolumeMonitor.h"
#include "platform/os/Workspace.h"
#include "render/ReverseExporter.h"

#include <exception>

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
  services.rescanFolder = [](const std::string& path, const std::string& name) {
    LibraryScanner::scanFilesystem(path, name, LibraryDatabase::shared(), 2000);
  };
  services.similarRanking = [](const std::string& reference, size_t limit) {
    return SimilarityIndexer::shared().ranking(reference, limit);
  };
  services.kickSimilarityIndexer = [] { SimilarityIndexer::shared().kick(); };
  services.forgetSimilarRanking = [] { SimilarityIndexer::shared().forgetRanking(); };
  services.installOutputMeter = [] { OutputMeter::shared().ensureInstalled(); };
  services.outputLevel = [] { return OutputMeter::shared().rms(); };
  services.setSpectrumEnabled = [](bool on) { OutputMeter::shared().setSpectrumEnabled(on); };
  services.spectrumDb = [] { return OutputMeter::shared().spectrumDb(); };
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
  services.installTrackChainHook = [](std::function<void(const std::vector<FXSlotSetting>&)> hook) {
    FXChain::shared().onTrackChainChanged = std::move(hook);
  };
  return services;
}
