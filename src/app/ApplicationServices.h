#pragma once
// The process's services, built once at launch and handed out by reference: the one place in
// the application that owns them or reaches them. The update check, the MIDI input, the
// notification centre, the notices, the library with its folder watcher and similarity index, the
// key listener, the project-rename journal, the engine, its meter, the effect chains, the mix
// preview, the export render cache and the streamed audition live here, each made on first use
// (from any thread) and kept. Code below the application gets what it needs passed in (the bridge
// gets this set); tests build their own pieces.
#include "bridge/BridgeServiceSet.h"
#include "bridge/BridgeServices.h"
#include "shell/MIDIListener.h"
#include "shell/UpdateManager.h"
#include "state/AppNotices.h"

#include "platform/queues/SerialQueue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class AudioEngine;
class ExportRenderCache;
class FXChain;
class FileSystemWatcher;
class FXEditorWindowController;
class KeyListener;
class LibraryDatabase;
class MixPreviewPlayer;
class OutputMeter;
class QuickLookPresenter;
class RenameJournal;
class SeamFXChain;
class SimilarityIndexer;
class StreamingAudition;

class ApplicationServices final : public BridgeServiceSet {
 public:
  // The running application's one set; built on first use, at launch, and never torn down: the
  // engine and the plug-ins outlive everything that may still reach them at exit, and work on
  // other threads may still reach the library as the process ends.
  static ApplicationServices& shared();

  ApplicationServices();
  ~ApplicationServices() override;
  ApplicationServices(const ApplicationServices&) = delete;
  ApplicationServices& operator=(const ApplicationServices&) = delete;

  UpdateManager& updates() { return updates_; }
  MIDIListener& midi() { return midi_; }
  BridgeNotifications::Center& notifications() override { return notifications_; }

  AppNotices& notices() override { return notices_; }
  AudioEngine& audio() override;
  OutputMeter& outputMeter();
  // The library on its standard file; any thread.
  LibraryDatabase& library() override;
  FileSystemWatcher& fileSystemWatcher() override;
  // Any thread.
  SimilarityIndexer& similarity();
  KeyListener& keyListener() override;
  // The project-rename journal on its standard file.
  RenameJournal& renameJournal() override;
  FXChain& fxChain() override;
  SeamFXChain& seamFxChain() override;
  FXEditorWindowController& fxEditors();
  MixPreviewPlayer& mixPreview() override;
  ExportRenderCache& exportRenderCache();
  std::shared_ptr<ExportRenderCache> sharedExportRenderCache() override;
  StreamingAudition& streamingAudition() override;
  QuickLookPresenter& quickLook();

  // The bridge's callbacks that need no window, on these instances.
  BridgeServices bridgeServices();
  BridgeCalls bridgeCalls() override;

 private:
  UpdateManager updates_{UpdateManager::shippedConfiguration()};
  MIDIListener midi_;
  BridgeNotifications::Center notifications_;
  AppNotices notices_;
  std::once_flag libraryMade_;
  std::unique_ptr<LibraryDatabase> library_;
  std::unique_ptr<FileSystemWatcher> fileSystemWatcher_;
  std::once_flag similarityMade_;
  std::shared_ptr<SimilarityIndexer> similarity_;
  std::shared_ptr<KeyListener> keyListener_;
  std::once_flag renameJournalMade_;
  std::unique_ptr<RenameJournal> renameJournal_;
  std::once_flag audioOnce_, meterOnce_, fxChainOnce_, seamOnce_, mixOnce_, cacheOnce_, streamingOnce_;
  // In this order, so what plays on the engine goes before it.
  std::unique_ptr<OutputMeter> outputMeter_;
  std::unique_ptr<AudioEngine> audio_;
  std::unique_ptr<FXChain> fxChain_;
  std::unique_ptr<SeamFXChain> seamFxChain_;
  std::unique_ptr<MixPreviewPlayer> mixPreview_;
  std::shared_ptr<ExportRenderCache> exportRenderCache_;
  std::unique_ptr<StreamingAudition> streamingAudition_;
  // Output device choices: only the newest one's device is switched to (main thread).
  std::atomic<uint64_t> outputDeviceChoices_{0};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  SerialQueue outputDeviceSwitches_{"output device switches"};
};
