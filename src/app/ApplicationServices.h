#pragma once
// The process's services, built once at launch and handed out by reference: the one place in
// the application that owns them or reaches them. The update check, the MIDI input, the
// notification centre, the notices, the library with its folder watcher and similarity index, and
// the key listener live here (each made on first use); the engine, the chains and the others are
// still built in their own areas on first use, and this is the only door the application takes to
// them. Code below the application gets what it needs passed in; tests build their own pieces.
#include "bridge/BridgeServices.h"
#include "shell/MIDIListener.h"
#include "shell/UpdateManager.h"
#include "state/AppNotices.h"

#include <memory>
#include <mutex>

class AudioEngine;
class FXChain;
class FileSystemWatcher;
class FXEditorWindowController;
class KeyListener;
class LibraryDatabase;
class OutputMeter;
class QuickLookPresenter;
class SeamFXChain;
class SimilarityIndexer;

class ApplicationServices {
 public:
  // The running application's one set; built on first use, at launch, and kept for the whole
  // process: work on other threads may still reach its library as the process ends.
  static ApplicationServices& shared();

  ApplicationServices();
  ~ApplicationServices();
  ApplicationServices(const ApplicationServices&) = delete;
  ApplicationServices& operator=(const ApplicationServices&) = delete;

  UpdateManager& updates() { return updates_; }
  MIDIListener& midi() { return midi_; }
  BridgeNotifications::Center& notifications() { return notifications_; }

  AppNotices& notices() { return notices_; }
  AudioEngine& audio();
  OutputMeter& outputMeter();
  // The library on its standard file; any thread.
  LibraryDatabase& library();
  FileSystemWatcher& fileSystemWatcher();
  // Any thread.
  SimilarityIndexer& similarity();
  KeyListener& keyListener();
  FXChain& fxChain();
  SeamFXChain& seamFxChain();
  FXEditorWindowController& fxEditors();
  QuickLookPresenter& quickLook();

  // The bridge's services that need no window, on these instances.
  BridgeServices bridgeServices();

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
};
