#pragma once
// What the bridge asks of the process's services beyond their instances, as calls: the audio
// output, updates, the MIDI filter, library folders and rescans, the similarity ranking, the
// output meter, reversed renders, volumes, the Trash, the plug-in scan, the clocks, the version
// and the files the bridge keeps. The service set gives them (BridgeCalls::standard has the ones
// needing no instance); tests fake them. A bridge takes its copy when it is made. An empty function
// means the call is not there: the handler then does what it would do without it (nothing, or its
// default answer).
#include "audio/AudioOutputDeviceManager.h"
#include "fx/FXCatalogProbe.h"
#include "fx/FXChainSettings.h"
#include "platform/files/DesktopTrash.h"
#include "platform/queues/Clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct BridgeCalls {
  // Audio output
  std::function<std::vector<AudioOutputDeviceManager::Device>()> outputDevices;
  std::function<double()> deviceSampleRate;
  std::function<int64_t()> librarySampleRate;
  // Switches the output device off the main thread; `done` runs on the main queue once it is.
  std::function<void(const std::optional<std::string>& uid, std::function<void()> done)> setOutputDevice;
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
  // sweep that follow a rescan (empty: the bridge's own).
  std::function<std::vector<std::pair<std::string, std::string>>()> libraryFolders;
  std::function<void(const std::string& path, const std::string& name)> rescanFolder;
  std::function<void()> recheckOfflineEntries;
  std::function<void()> startMetadataSweep;

  // Library paths most like a reference sound, best first.
  std::function<std::vector<std::string>(const std::string& reference, size_t limit)> similarRanking;
  // Starts a background fingerprint pass.
  std::function<void()> kickSimilarityIndexer;
  // The drop of the cached similarity ranking, whose paths a project rename makes stale.
  std::function<void()> forgetSimilarRanking;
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
  // The plug-in scan.
  std::function<std::variant<std::vector<FXPluginCatalog::Plugin>, FXCatalogProbe::Failed, FXCatalogProbe::TimedOut>()>
      scanFxCatalog;
  // The path of the sound the audition player has loaded, if any (empty: the bridge's player's).
  std::function<std::optional<std::string>()> loadedSoundPath;
  // Hands the bridge's hook to the live effect chain, which calls it with the track chain's new
  // slots after each change.
  std::function<void(std::function<void(const std::vector<FXSlotSetting>&)>)> installTrackChainHook;

  // Monotonic seconds: how long a render took.
  std::function<double()> monotonicSeconds = Clock::monotonicSeconds;
  Clock::WallClock now = Clock::system();
  // The script-error log; the support folder's "js-errors.log" when empty.
  std::string jsErrorLogPath;
  // The project list's file; the support folder's "projects.json" when empty.
  std::string projectsFile;

  // The calls that need none of the process's instances: the list of output devices, reversed
  // renders, volumes, the Trash. The application's set adds the ones on its instances (the
  // library, the engine, the meter, the chains, the updates, the MIDI input).
  static BridgeCalls standard();
};
