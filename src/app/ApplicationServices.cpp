/*
 * Builds the application's services on demand and wires them to each other and to the bridge. Most
 * accessors construct their object under a once flag, so threads that arrive together wait for one
 * construction and then share its result. An accessor that needs another service calls that one's
 * accessor, which sets the order of construction; such calls must not form a circle, because a
 * once flag that waits on itself never finishes. bridgeServices() builds a chosen group up front,
 * while the callbacks from bridgeCalls() reach their services when they run.
 */
#include "app/ApplicationServices.h"

#include "analysis/KeyListener.h"
#include "analysis/SimilarityIndexer.h"
#include "audio/AudioEngine.h"
#include "audio/OutputMeter.h"
#include "audition/StreamingAudition.h"
#include "compose/MixPreviewPlayer.h"
#include "export/ExportRenderCache.h"
#include "fx/FXChain.h"
#include "fx/SeamFXChain.h"
#include "library/FileSystemWatcher.h"
#include "library/LibraryDatabase.h"
#include "library/LibraryScanner.h"
#include "platform/desktop/QuickLookPresenter.h"
#include "platform/devices/MidiInput.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "platform/ui/FXEditorWindowController.h"
#include "projects/RenameJournal.h"

// Constructor and destructor are defined here because the header only forward-declares many of the
// owned types, and destroying a unique_ptr needs the complete type.
ApplicationServices::ApplicationServices() = default;
ApplicationServices::~ApplicationServices() = default;

ApplicationServices& ApplicationServices::shared() {
  static ApplicationServices* services = new ApplicationServices();
  return *services;
}

AudioEngine& ApplicationServices::audio() {
  // The meter is fetched while audioOnce_ is still in progress, so nothing called from this block
  // may come back to audio() on the same thread.
  std::call_once(audioOnce_, [this] {
    audio_ = std::make_unique<AudioEngine>();
    audio_->recordCaptureThrough(outputMeter());
  });
  return *audio_;
}

OutputMeter& ApplicationServices::outputMeter() {
  std::call_once(meterOnce_, [this] {
    // The meter receives a function that reaches the engine, not the engine itself. Calling
    // audio() directly here would enter audio(), which asks for this meter again and would wait on
    // meterOnce_ forever.
    outputMeter_ = std::make_unique<OutputMeter>([this]() -> AudioGraph& { return audio().sharedEngine(); });
  });
  return *outputMeter_;
}

FXChain& ApplicationServices::fxChain() {
  std::call_once(fxChainOnce_, [this] {
    // Passing audio() builds the engine, and with it the meter, before the chain exists.
    fxChain_ = FXChain::live(audio(), [this](const std::string& text) { notices().enqueue(text); });
  });
  return *fxChain_;
}

SeamFXChain& ApplicationServices::seamFxChain() {
  std::call_once(seamOnce_, [this] {
    seamFxChain_ = std::make_unique<SeamFXChain>(
        SeamFXChain::liveServices([this](const std::string& text) { notices().enqueue(text); }));
  });
  return *seamFxChain_;
}

LibraryDatabase& ApplicationServices::library() {
  std::call_once(libraryMade_, [this] { library_ = LibraryDatabase::standard(); });
  return *library_;
}

FileSystemWatcher& ApplicationServices::fileSystemWatcher() {
  // A plain null check with no once flag, so the first call must not overlap another.
  // bridgeServices() makes that first call if nothing has done so before.
  if (!fileSystemWatcher_) {
    fileSystemWatcher_ = std::make_unique<FileSystemWatcher>();
    // The first runner sends work to a utility-priority global queue, the second to the main
    // queue.
    fileSystemWatcher_->setRunners(
        [](std::function<void()> work) { GlobalQueue::async(GlobalQueue::Priority::utility, std::move(work)); },
        [](std::function<void()> work) { MainQueue::async(std::move(work)); });
  }
  return *fileSystemWatcher_;
}

SimilarityIndexer& ApplicationServices::similarity() {
  // The indexer works on the library, so asking for it first builds the library if needed.
  std::call_once(similarityMade_, [this] { similarity_ = SimilarityIndexer::standard(library()); });
  return *similarity_;
}

KeyListener& ApplicationServices::keyListener() {
  // As with the folder watcher, no once flag protects this first construction; bridgeServices()
  // triggers it early.
  if (!keyListener_) keyListener_ = KeyListener::system();
  return *keyListener_;
}
RenameJournal& ApplicationServices::renameJournal() {
  std::call_once(renameJournalMade_, [this] {
    renameJournal_ = std::make_unique<RenameJournal>(RenameJournal::standardFile(), RenameJournal::wallClock(),
                                                     RenameJournal::datedCopy(),
                                                     [this](const std::string& text) { notices().enqueue(text); });
  });
  return *renameJournal_;
}

FXEditorWindowController& ApplicationServices::fxEditors() { return FXEditorWindowController::shared(); }

MixPreviewPlayer& ApplicationServices::mixPreview() {
  std::call_once(mixOnce_, [this] {
    // Its voices go through the live chain's input, so the chain is lent to the engine first.
    fxChain();
    mixPreview_ = MixPreviewPlayer::onEngine(audio());
  });
  return *mixPreview_;
}

ExportRenderCache& ApplicationServices::exportRenderCache() {
  std::call_once(cacheOnce_, [this] { exportRenderCache_ = std::make_shared<ExportRenderCache>(); });
  return *exportRenderCache_;
}

std::shared_ptr<ExportRenderCache> ApplicationServices::sharedExportRenderCache() {
  // Called for its effect: it makes sure the cache exists before the pointer is copied. The caller
  // then shares ownership, so the cache lives as long as any holder keeps it.
  exportRenderCache();
  return exportRenderCache_;
}

StreamingAudition& ApplicationServices::streamingAudition() {
  std::call_once(streamingOnce_, [this] { streamingAudition_ = std::make_unique<StreamingAudition>(); });
  return *streamingAudition_;
}

QuickLookPresenter& ApplicationServices::quickLook() { return QuickLookPresenter::shared(); }

BridgeServices ApplicationServices::bridgeServices() {
  // The library, the key listener, the folder watcher, the seam chain, the render cache and the
  // streamed audition are built at launch, before the bridge; the engine, the live chain and the
  // mix preview when the bridge first reaches them.
  library();
  keyListener();
  fileSystemWatcher();
  seamFxChain();
  exportRenderCache();
  streamingAudition();
  auto services = BridgeServices::standard();
  // Each is reached when used, as before: nothing is built here that the launch did not build.
  services.quickLook = [this](const std::string& path) { quickLook().show(path); };
  // The callbacks hold a bare this, so they must not be called after this object is gone.
  services.presentFxEditor = [this](int slot, std::shared_ptr<PluginInstance> unit, const std::string& title) {
    fxEditors().present(slot, std::move(unit), title);
  };
  return services;
}

BridgeCalls ApplicationServices::bridgeCalls() {
  auto calls = BridgeCalls::standard();
  // Each reaches its service when used, not before.
  // The device list and the switch may wait on a sound server: both run off the main thread, one
  // choice at a time and only the newest; the main thread then only follows the new format.
  calls.setOutputDevice = [this](const std::optional<std::string>& uid, std::function<void()> done) {
    // Each choice takes the next number, and a queued switch goes ahead only if its number is
    // still the latest. If 2 and 3 are chosen while 1 is switching, 2 finds the counter at 3 and
    // skips, then 3 switches.
    const uint64_t choice = ++outputDeviceChoices_;
    // Fetched before queueing, so a first use builds the engine on the calling thread and not on
    // the switching queue.
    AudioEngine* engine = &audio();
    outputDeviceSwitches_.async(
        [this, alive = std::weak_ptr<bool>(alive_), engine, uid, choice, done = std::move(done)] {
          bool switched = false;
          if (choice == outputDeviceChoices_) {
            // The devices are listed when the switch runs, not when the choice was made, so the
            // uid is looked up in a fresh list.
            auto id = AudioOutputDeviceManager::deviceId(uid, AudioOutputDeviceManager::listOutputDevices());
            switched = engine->sharedEngine().setOutputDevice(id);
          }
          // Posted for skipped choices as well, with switched false, so their done callback still
          // runs. If this object has been destroyed by then, neither the engine nor done is
          // touched.
          MainQueue::async([alive, engine, switched, done] {
            if (!alive.lock()) return;
            engine->followOutputDevice(switched);
            if (done) done();
          });
        });
  };
  calls.deviceSampleRate = [this] {
    auto& graph = audio().sharedEngine();
    auto format = graph.outputFormat(graph.outputNode(), 0);
    // A rate of 0 tells the caller that the output node reported no format.
    return format ? format->sampleRate : 0.0;
  };
  calls.librarySampleRate = [this] { return library().dominantSampleRate(); };
  calls.libraryFolders = [this] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& folder : library().folders()) out.emplace_back(folder.name, folder.path);
    return out;
  };
  // Takes the path first and then the name, the reverse of the pairs that libraryFolders returns.
  // Both are strings, so a mix-up would still compile.
  calls.rescanFolder = [this](const std::string& path, const std::string& name) {
    LibraryScanner::scanFilesystem(path, name, library(), 2000);
  };
  calls.similarRanking = [this](const std::string& reference, size_t limit) {
    return similarity().ranking(reference, limit);
  };
  calls.kickSimilarityIndexer = [this] { similarity().kick(); };
  calls.forgetSimilarRanking = [this] { similarity().forgetRanking(); };
  calls.installOutputMeter = [this] { outputMeter().installInBackground(); };
  calls.outputLevel = [this] { return outputMeter().rms(); };
  calls.setSpectrumEnabled = [this](bool on) { outputMeter().setSpectrumEnabled(on); };
  calls.spectrumDb = [this] { return outputMeter().spectrumDb(); };
  calls.installUpdate = [this](std::function<void(const std::string&)> progress,
                               std::function<void(const std::string&)> failed) {
    updates_.install(std::move(progress), std::move(failed));
  };
  calls.setMidiCCFilter = [this](bool learn, std::optional<int64_t> mapped) { midi_.setFilter(learn, mapped); };
  calls.installTrackChainHook = [this](std::function<void(const std::vector<FXSlotSetting>&)> hook) {
    // Setting the hook builds the live chain, and through it the engine, if nothing has reached
    // them yet.
    fxChain().onTrackChainChanged = std::move(hook);
  };
  return calls;
}
