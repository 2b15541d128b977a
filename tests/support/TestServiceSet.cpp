#include "support/TestServiceSet.h"

#include "analysis/KeyListener.h"
#include "audio/AudioEngine.h"
#include "audition/StreamingAudition.h"
#include "compose/MixPreviewPlayer.h"
#include "export/ExportRenderCache.h"
#include "fx/FXChain.h"
#include "fx/SeamFXChain.h"
#include "library/FileSystemWatcher.h"
#include "library/LibraryDatabase.h"
#include "projects/RenameJournal.h"

TestServiceSet::TestServiceSet() = default;
TestServiceSet::~TestServiceSet() = default;

BridgeNotifications::Center& TestServiceSet::notifications() {
  return givenNotifications_ ? *givenNotifications_ : notifications_;
}

LibraryDatabase& TestServiceSet::library() {
  if (givenLibrary_) return *givenLibrary_;
  std::call_once(libraryOnce_, [this] { library_ = LibraryDatabase::standard(); });
  return *library_;
}

FileSystemWatcher& TestServiceSet::fileSystemWatcher() {
  std::call_once(watcherOnce_, [this] { fileSystemWatcher_ = std::make_unique<FileSystemWatcher>(); });
  return *fileSystemWatcher_;
}

KeyListener& TestServiceSet::keyListener() {
  if (givenKeyListener_) return *givenKeyListener_;
  std::call_once(keyListenerOnce_, [this] { keyListener_ = KeyListener::system(); });
  return *keyListener_;
}

RenameJournal& TestServiceSet::renameJournal() {
  if (givenRenameJournal_) return *givenRenameJournal_;
  std::call_once(journalOnce_, [this] {
    renameJournal_ =
        std::make_unique<RenameJournal>(RenameJournal::standardFile(), RenameJournal::wallClock(),
                                        RenameJournal::datedCopy(), [this](const std::string& text) { notice(text); });
  });
  return *renameJournal_;
}

AudioEngine& TestServiceSet::audio() {
  std::call_once(audioOnce_, [this] { audio_ = std::make_unique<AudioEngine>(engineOptions); });
  return *audio_;
}

FXChain& TestServiceSet::fxChain() {
  if (givenFxChain_) return *givenFxChain_;
  std::call_once(fxChainOnce_,
                 [this] { fxChain_ = FXChain::live(audio(), [this](const std::string& text) { notice(text); }); });
  return *fxChain_;
}

SeamFXChain& TestServiceSet::seamFxChain() {
  if (givenSeamFxChain_) return *givenSeamFxChain_;
  std::call_once(seamOnce_, [this] {
    seamFxChain_ =
        std::make_unique<SeamFXChain>(SeamFXChain::liveServices([this](const std::string& text) { notice(text); }));
  });
  return *seamFxChain_;
}

MixPreviewPlayer& TestServiceSet::mixPreview() {
  std::call_once(mixOnce_, [this] {
    // Its voices go through the live chain's input, so the chain is lent to the engine first.
    fxChain();
    mixPreview_ = MixPreviewPlayer::onEngine(audio());
  });
  return *mixPreview_;
}

StreamingAudition& TestServiceSet::streamingAudition() {
  std::call_once(streamingOnce_, [this] { streamingAudition_ = std::make_unique<StreamingAudition>(); });
  return *streamingAudition_;
}

std::shared_ptr<ExportRenderCache> TestServiceSet::sharedExportRenderCache() {
  std::call_once(cacheOnce_, [this] { exportRenderCache_ = std::make_shared<ExportRenderCache>(); });
  return exportRenderCache_;
}
