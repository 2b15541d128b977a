#pragma once
// The process's services, built once at launch and handed out by reference: the one place in
// the application that owns them or reaches them. The update check, the MIDI input and the
// notification centre live here; the engine, the chains, the library and the others are still built in their own areas
// on first use, and this is the only door the application takes to them. Code below the application gets what it needs
// passed in; tests build their own pieces.
#include "bridge/BridgeServices.h"
#include "shell/MIDIListener.h"
#include "shell/UpdateManager.h"

class AppNotices;
class AudioEngine;
class FXChain;
class FXEditorWindowController;
class KeyListener;
class LibraryDatabase;
class OutputMeter;
class QuickLookPresenter;
class SeamFXChain;
class SimilarityIndexer;

class ApplicationServices {
 public:
  // The running application's one set; built on first use, at launch.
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
  QuickLookPresenter& quickLook();

  // The bridge's services that need no window, on these instances.
  BridgeServices bridgeServices();

 private:
  UpdateManager updates_{UpdateManager::shippedConfiguration()};
  MIDIListener midi_;
  BridgeNotifications::Center notifications_;
};
