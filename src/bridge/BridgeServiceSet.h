#pragma once
// The process's services the bridge works on, handed to it by reference. The application's root
// is one such set; tests, probes and benchmarks build theirs with the same wiring. Each service is
// made when first reached (from any thread), is kept, and outlives every bridge that reaches it.
#include "bridge/BridgeCalls.h"
#include "bridge/BridgeNotifications.h"

#include <memory>

class AppNotices;
class AudioEngine;
class ExportRenderCache;
class FXChain;
class FileSystemWatcher;
class KeyListener;
class LibraryDatabase;
class MixPreviewPlayer;
class RenameJournal;
class SeamFXChain;
class StreamingAudition;

class BridgeServiceSet {
 public:
  virtual ~BridgeServiceSet() = default;

  virtual AppNotices& notices() = 0;
  // Where the bridge posts what other parts hear (the card, the menus).
  virtual BridgeNotifications::Center& notifications() = 0;
  virtual LibraryDatabase& library() = 0;
  virtual FileSystemWatcher& fileSystemWatcher() = 0;
  virtual KeyListener& keyListener() = 0;
  virtual RenameJournal& renameJournal() = 0;
  // The engine the players play on, the live and the loop-seam effect chains, the mix preview and
  // the streamed audition.
  virtual AudioEngine& audio() = 0;
  virtual FXChain& fxChain() = 0;
  virtual SeamFXChain& seamFxChain() = 0;
  virtual MixPreviewPlayer& mixPreview() = 0;
  virtual StreamingAudition& streamingAudition() = 0;
  // Shared with the renders that may outlive the bridge.
  virtual std::shared_ptr<ExportRenderCache> sharedExportRenderCache() = 0;
  // The calls on these services; a bridge takes its copy when it is made.
  virtual BridgeCalls bridgeCalls() = 0;

 protected:
  BridgeServiceSet() = default;
  BridgeServiceSet(const BridgeServiceSet&) = delete;
  BridgeServiceSet& operator=(const BridgeServiceSet&) = delete;
};
