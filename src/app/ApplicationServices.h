#pragma once
// The process's services, built once at launch and handed out by reference: the one place in
// the application that owns them or reaches them. The update check, the MIDI input and the
// notification centre live here; the engine, its meter, the effect chains, the mix preview, the
// export render cache and the streamed audition are built here on first use (from any thread) and
// kept; the library and the others are still built in their own areas on first use, and this is
// the only door the application takes to them. Code below the application gets what it needs
// passed in; tests build their own pieces.
#include "bridge/BridgeServices.h"
#include "shell/MIDIListener.h"
#include "shell/UpdateManager.h"

#include <memory>
#include <mutex>

class AppNotices;
class AudioEngine;
class ExportRenderCache;
class FXChain;
class FXEditorWindowController;
class KeyListener;
class LibraryDatabase;
class MixPreviewPlayer;
class OutputMeter;
class QuickLookPresenter;
class SeamFXChain;
class SimilarityIndexer;
class StreamingAudition;

class ApplicationServices {
 public:
  // The running application's one set; built on first use, at launch, and never torn down, so
  // the engine and the plug-ins outlive everything that may still reach them at exit.
  static ApplicationServices& shared();

  ApplicationServices();
  ~ApplicationServices();
  ApplicationServices(const ApplicationServices&) = delete;
  ApplicationServices& operator=(const ApplicationServices&) = delete;

  UpdateManager& updates() { return updates_; }
  MIDIListener& midi() { return midi_; }
  BridgeNotifications::Center& notifications() { return notifications_; }

  AppNotices& notices();
  AudioEngine& audio();
  OutputMeter& outputMeter();
  LibraryDatabase& library();
  SimilarityIndexer& similarity();
  KeyListener& keyListener();
  FXChain& fxChain();
  SeamFXChain& seamFxChain();
  FXEditorWindowController& fxEditors();
  MixPreviewPlayer& mixPreview();
  ExportRenderCache& exportRenderCache();
  StreamingAudition& streamingAudition();
  QuickLookPresenter& quickLook();

  // The bridge's services that need no window, on these instances.
  BridgeServices bridgeServices();

 private:
  UpdateManager updates_{UpdateManager::shippedConfiguration()};
  MIDIListener midi_;
  BridgeNotifications::Center notifications_;
  std::once_flag audioOnce_, meterOnce_, fxChainOnce_, seamOnce_, mixOnce_, cacheOnce_, streamingOnce_;
  // In this order, so what plays on the engine goes before it.
  std::unique_ptr<OutputMeter> outputMeter_;
  std::unique_ptr<AudioEngine> audio_;
  std::unique_ptr<FXChain> fxChain_;
  std::unique_ptr<SeamFXChain> seamFxChain_;
  std::unique_ptr<MixPreviewPlayer> mixPreview_;
  std::shared_ptr<ExportRenderCache> exportRenderCache_;
  std::unique_ptr<StreamingAudition> streamingAudition_;
};
