#pragma once
// The bridge's services for tests, probes run from tests and benchmarks: wired as the
// application's root wires its own (the live chain tells the notices and remaps the editor
// windows, and is lent to the engine before the mix preview plays on it), each made on first use.
// A test may give its own instance of a service instead, before a bridge first reaches it.
#include "bridge/BridgeServiceSet.h"
#include "platform/graph/AudioGraph.h"
#include "state/AppNotices.h"

#include <memory>
#include <mutex>

class TestServiceSet final : public BridgeServiceSet {
 public:
  TestServiceSet();
  ~TestServiceSet() override;

  // The engine's options when it is made (by default the output devices).
  AudioGraph::Options engineOptions;
  // The calls each bridge made from now on takes (none by default: a test gives the fakes it needs).
  BridgeCalls calls;

  // Instances the test keeps, used from now on; each must outlive the bridges that reach it.
  void use(LibraryDatabase& library) { givenLibrary_ = &library; }
  void use(KeyListener& keyListener) { givenKeyListener_ = &keyListener; }
  void use(RenameJournal& journal) { givenRenameJournal_ = &journal; }
  void use(FXChain& chain) { givenFxChain_ = &chain; }
  void use(SeamFXChain& chain) { givenSeamFxChain_ = &chain; }
  void use(BridgeNotifications::Center& center) { givenNotifications_ = &center; }

  AppNotices& notices() override { return notices_; }
  BridgeNotifications::Center& notifications() override;
  // The library on the standard file (in the test's own home folder) unless one is given.
  LibraryDatabase& library() override;
  FileSystemWatcher& fileSystemWatcher() override;
  KeyListener& keyListener() override;
  RenameJournal& renameJournal() override;
  AudioEngine& audio() override;
  FXChain& fxChain() override;
  SeamFXChain& seamFxChain() override;
  MixPreviewPlayer& mixPreview() override;
  StreamingAudition& streamingAudition() override;
  std::shared_ptr<ExportRenderCache> sharedExportRenderCache() override;
  BridgeCalls bridgeCalls() override { return calls; }

 private:
  void notice(const std::string& text) { notices_.enqueue(text); }

  LibraryDatabase* givenLibrary_ = nullptr;
  KeyListener* givenKeyListener_ = nullptr;
  RenameJournal* givenRenameJournal_ = nullptr;
  FXChain* givenFxChain_ = nullptr;
  SeamFXChain* givenSeamFxChain_ = nullptr;
  BridgeNotifications::Center* givenNotifications_ = nullptr;

  AppNotices notices_;
  BridgeNotifications::Center notifications_;
  std::once_flag libraryOnce_, watcherOnce_, keyListenerOnce_, journalOnce_;
  std::unique_ptr<LibraryDatabase> library_;
  std::unique_ptr<FileSystemWatcher> fileSystemWatcher_;
  std::shared_ptr<KeyListener> keyListener_;
  std::unique_ptr<RenameJournal> renameJournal_;
  std::once_flag audioOnce_, fxChainOnce_, seamOnce_, mixOnce_, cacheOnce_, streamingOnce_;
  // In this order, so what plays on the engine goes before it.
  std::unique_ptr<AudioEngine> audio_;
  std::unique_ptr<FXChain> fxChain_;
  std::unique_ptr<SeamFXChain> seamFxChain_;
  std::unique_ptr<MixPreviewPlayer> mixPreview_;
  std::shared_ptr<ExportRenderCache> exportRenderCache_;
  std::unique_ptr<StreamingAudition> streamingAudition_;
};
