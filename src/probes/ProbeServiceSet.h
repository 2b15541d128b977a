#pragma once
// The application's services with a library of the probe's own (a probe that fills a throw-away
// database runs its bridge on it) and the calls that need none of their instances, so that making
// the bridge starts no engine.
#include "bridge/BridgeServiceSet.h"

class ProbeServiceSet final : public BridgeServiceSet {
 public:
  ProbeServiceSet(BridgeServiceSet& root, LibraryDatabase& library) : root_(root), library_(library) {}

  AppNotices& notices() override { return root_.notices(); }
  BridgeNotifications::Center& notifications() override { return root_.notifications(); }
  LibraryDatabase& library() override { return library_; }
  FileSystemWatcher& fileSystemWatcher() override { return root_.fileSystemWatcher(); }
  KeyListener& keyListener() override { return root_.keyListener(); }
  RenameJournal& renameJournal() override { return root_.renameJournal(); }
  AudioEngine& audio() override { return root_.audio(); }
  FXChain& fxChain() override { return root_.fxChain(); }
  SeamFXChain& seamFxChain() override { return root_.seamFxChain(); }
  MixPreviewPlayer& mixPreview() override { return root_.mixPreview(); }
  StreamingAudition& streamingAudition() override { return root_.streamingAudition(); }
  std::shared_ptr<ExportRenderCache> sharedExportRenderCache() override { return root_.sharedExportRenderCache(); }
  BridgeCalls bridgeCalls() override { return calls; }

  BridgeCalls calls = BridgeCalls::standard();

 private:
  BridgeServiceSet& root_;
  LibraryDatabase& library_;
};
