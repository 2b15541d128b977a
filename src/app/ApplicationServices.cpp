#include "app/ApplicationServices.h"

#include "analysis/KeyListener.h"
#include "analysis/SimilarityIndexer.h"
#include "audio/AudioEngine.h"
#include "audio/OutputMeter.h"
#include "fx/FXChain.h"
#include "fx/SeamFXChain.h"
#include "library/FileSystemWatcher.h"
#include "library/LibraryDatabase.h"
#include "library/LibraryScanner.h"
#include "platform/devices/MidiInput.h"
#include "platform/os/QuickLookPresenter.h"
#include "platform/ui/FXEditorWindowController.h"

ApplicationServices::ApplicationServices() = default;
ApplicationServices::~ApplicationServices() = default;

ApplicationServices& ApplicationServices::shared() {
  static ApplicationServices* services = new ApplicationServices();
  return *services;
}

AudioEngine& ApplicationServices::audio() { return AudioEngine::shared(); }
OutputMeter& ApplicationServices::outputMeter() { return OutputMeter::shared(); }

LibraryDatabase& ApplicationServices::library() {
  std::call_once(libraryMade_, [this] { library_ = LibraryDatabase::standard(); });
  return *library_;
}

FileSystemWatcher& ApplicationServices::fileSystemWatcher() {
  if (!fileSystemWatcher_) fileSystemWatcher_ = std::make_unique<FileSystemWatcher>();
  return *fileSystemWatcher_;
}

SimilarityIndexer& ApplicationServices::similarity() {
  std::call_once(similarityMade_, [this] { similarity_ = SimilarityIndexer::standard(library()); });
  return *similarity_;
}

KeyListener& ApplicationServices::keyListener() {
  if (!keyListener_) keyListener_ = KeyListener::system();
  return *keyListener_;
}
FXChain& ApplicationServices::fxChain() { return FXChain::shared(); }
SeamFXChain& ApplicationServices::seamFxChain() { return SeamFXChain::shared(); }
FXEditorWindowController& ApplicationServices::fxEditors() { return FXEditorWindowController::shared(); }
QuickLookPresenter& ApplicationServices::quickLook() { return QuickLookPresenter::shared(); }

BridgeServices ApplicationServices::bridgeServices() {
  auto services = BridgeServices::standard();
  services.notifications = &notifications_;
  services.appNotices = &notices_;
  services.library = &library();
  services.keyListener = &keyListener();
  services.fileSystemWatcher = &fileSystemWatcher();
  // Each is reached when used, as before: nothing is built here that the launch did not build.
  services.quickLook = [this](const std::string& path) { quickLook().show(path); };
  services.setOutputDevice = [this](const std::optional<std::string>& uid) {
    audio().setOutputDevice(AudioOutputDeviceManager::deviceId(uid, AudioOutputDeviceManager::listOutputDevices()));
  };
  services.deviceSampleRate = [this] {
    auto& graph = audio().sharedEngine();
    auto format = graph.outputFormat(graph.outputNode(), 0);
    return format ? format->sampleRate : 0.0;
  };
  services.librarySampleRate = [this] { return library().dominantSampleRate(); };
  services.libraryFolders = [this] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& folder : library().folders()) out.emplace_back(folder.name, folder.path);
    return out;
  };
  services.rescanFolder = [this](const std::string& path, const std::string& name) {
    LibraryScanner::scanFilesystem(path, name, library(), 2000);
  };
  services.similarRanking = [this](const std::string& reference, size_t limit) {
    return similarity().ranking(reference, limit);
  };
  services.kickSimilarityIndexer = [this] { similarity().kick(); };
  services.forgetSimilarRanking = [this] { similarity().forgetRanking(); };
  services.installOutputMeter = [this] { outputMeter().ensureInstalled(); };
  services.outputLevel = [this] { return outputMeter().rms(); };
  services.setSpectrumEnabled = [this](bool on) { outputMeter().setSpectrumEnabled(on); };
  services.spectrumDb = [this] { return outputMeter().spectrumDb(); };
  services.presentFxEditor = [this](int slot, std::shared_ptr<PluginInstance> unit, const std::string& title) {
    fxEditors().present(slot, std::move(unit), title);
  };
  services.installUpdate = [this](std::function<void(const std::string&)> progress,
                                  std::function<void(const std::string&)> failed) {
    updates_.install(std::move(progress), std::move(failed));
  };
  services.setMidiCCFilter = [this](bool learn, std::optional<int64_t> mapped) { midi_.setFilter(learn, mapped); };
  services.installTrackChainHook = [this](std::function<void(const std::vector<FXSlotSetting>&)> hook) {
    fxChain().onTrackChainChanged = std::move(hook);
  };
  return services;
}
