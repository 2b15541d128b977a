#pragma once
// What the bridge asks of the desktop, the audio output and the update machinery, as calls. The
// application fills it with the real ones (BridgeServices::standard adds the ones needing no
// window); tests pass fakes. An empty function means the call is not there: the handler then does
// what it would do without it (nothing, or its default answer). The process's service instances
// come from the BridgeServiceSet instead.
#include "audio/AudioOutputDeviceManager.h"
#include "bridge/BridgeNotifications.h"
#include "fx/FXCatalogProbe.h"
#include "fx/FXChainSettings.h"
#include "platform/files/DesktopTrash.h"
#include "platform/queues/Clock.h"

#include <cstdint>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PluginInstance;

struct BridgeServices {
  struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
  };
  struct Window {
    Rect frame;
    double minimumWidth = 0;
    std::optional<Rect> screenVisibleFrame;  // none when the window is on no screen
  };

  // Desktop
  std::function<void(const std::string& path)> revealFile;
  std::function<void(const std::string& path)> shareFile;
  std::function<void(const std::string& path)> quickLook;
  std::function<void(const std::string& text)> copyText;
  std::function<void(const std::string& url)> openURL;
  std::function<void(const std::string& pattern)> haptic;
  std::function<void()> contactSupport;
  // Modal save panel (title, proposed name, content type); the chosen path, none when cancelled.
  std::function<std::optional<std::string>(const std::string& title, const std::string& name, const std::string& type)>
      chooseSaveFile;
  // Folder panel (message, completion with the chosen folder or none); answers later on the main queue.
  std::function<void(const std::string& message, std::function<void(const std::optional<std::string>&)>)>
      openFolderPanel;
  // Modal question; true for the first button.
  std::function<bool(const std::string& message, const std::string& informative,
                     const std::vector<std::string>& buttons)>
      confirm;

  // The page's window
  std::function<std::optional<Window>()> window;
  std::function<void(const Rect& frame)> setWindowFrame;

  // Audio output
  std::function<std::vector<AudioOutputDeviceManager::Device>()> outputDevices;
  std::function<double()> deviceSampleRate;
  std::function<int64_t()> librarySampleRate;
  std::function<void(const std::optional<std::string>& uid)> setOutputDevice;
  // The audition player's own loop-match fade (seconds).
  std::function<void(double seconds)> setLoopMatchAutoFade;

  // Updates
  std::string marketingVersion = "0.1";
  std::string buildStamp = "dev";
  // progress(text); completion(failure text) runs only on failure.
  std::function<void(std::function<void(const std::string&)> progress, std::function<void(const std::string&)> failed)>
      installUpdate;

  // MIDI controller filter
  std::function<void(bool learn, std::optional<int64_t> mapped)> setMidiCCFilter;

  // Library folders (name, path) and the rescan of one; the offline re-check and the metadata
  // sweep that follow a rescan.
  std::function<std::vector<std::pair<std::string, std::string>>()> libraryFolders;
  std::function<void(const std::string& path, const std::string& name)> rescanFolder;
  std::function<void()> recheckOfflineEntries;
  std::function<void()> startMetadataSweep;

  // Library paths most like a reference sound, best first.
  std::function<std::vector<std::string>(const std::string& reference, size_t limit)> similarRanking;
  // Starts a background fingerprint pass.
  std::function<void()> kickSimilarityIndexer;
  // The output meter: installed by the position timer; its level (RMS of the last tapped
  // buffer) goes with every position event.
  std::function<void()> installOutputMeter;
  std::function<float()> outputLevel;
  std::function<void(bool on)> setSpectrumEnabled;
  std::function<std::vector<double>()> spectrumDb;
  // A reversed copy of a range (whole file when none) of a sound; none when it fails.
  std::function<std::optional<std::string>(const std::string& source,
                                           const std::optional<std::pair<double, double>>& range)>
      renderReversed;
  // Volume mounts and unmounts, reported on the main queue while the returned token lives.
  std::function<std::shared_ptr<void>(std::function<void()> mounted, std::function<void()> unmounted)> observeVolumes;
  // The Trash and the immutable flag of a file (the desktop's by default).
  std::function<DesktopTrash::Result(const std::string& path)> moveToTrash;
  std::function<bool(const std::string& path)> clearUserLock;
  // Asks for the file paths on the clipboard; they are handed over on the main queue once the
  // clipboard's owner answers, which may be never.
  std::function<void(std::function<void(std::vector<std::string>)>)> pasteboardFilePaths;
  // The plug-in scan and the editor window of a loaded plug-in.
  std::function<std::variant<std::vector<FXPluginCatalog::Plugin>, FXCatalogProbe::Failed, FXCatalogProbe::TimedOut>()>
      scanFxCatalog;
  std::function<void(int slot, std::shared_ptr<PluginInstance> unit, const std::string& title)> presentFxEditor;
  // The menu-bar card's mirror of plan prerenders: ("idle" | "rendering" | "ready" | "failed",
  // fraction 0...1). Main thread.
  std::function<void(const std::string& state, double fraction)> prerenderState;
  // The panel that picks one audio file: calls back with it, or none when cancelled.
  std::function<void(std::function<void(const std::optional<std::string>& file)>)> chooseAudioFilePanel;
  // The folder panel: calls back with the chosen folder, or none when cancelled.
  std::function<void(std::function<void(const std::optional<std::string>& folder)>)> chooseFolderPanel;
  // The path of the sound the audition player has loaded, if any.
  std::function<std::optional<std::string>()> loadedSoundPath;
  // Hands the bridge's hook to the live effect chain, which calls it with the track chain's new
  // slots after each change.
  std::function<void(std::function<void(const std::vector<FXSlotSetting>&)>)> installTrackChainHook;

  // Dragging files out of the page and the desktop clipboard. A drag starts only while the
  // pointer's first button is held; false when none started. The clipboard gets the files that
  // exist; false when none was offered.
  enum class DragKind { rows, exportCard };
  std::function<bool()> primaryButtonHeld;
  std::function<bool(const std::vector<std::string>& paths, DragKind kind)> beginFileDrag;
  std::function<bool(const std::vector<std::string>& paths)> copyFilesToClipboard;
  // The menu-bar card's export panel, anchored at the page's export chip (view coordinates) or,
  // without one, at the pointer.
  std::function<void(const std::optional<Rect>& chipRect)> popUpExportMenu;
  // Monotonic seconds: how long a render took.
  std::function<double()> monotonicSeconds = Clock::monotonicSeconds;

  Clock::WallClock now = Clock::system();
  // The script-error log; the support folder's "js-errors.log" when empty.
  std::string jsErrorLogPath;
  // The project list's file; the support folder's "projects.json" when empty.
  std::string projectsFile;
  // The drop of the cached similarity ranking, whose paths a project rename makes stale.
  std::function<void()> forgetSimilarRanking;

  // The calls that need neither a window nor one of the process's instances: workspace, trash,
  // volumes, the list of output devices, reversed renders, version. The application adds the
  // ones on its instances (the library, the engine, the meter, the chains).
  static BridgeServices standard();
};
