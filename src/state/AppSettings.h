#pragma once
// The application's settings record, stored as the JSON object of settings.json and exchanged
// whole with the page. Missing or null keys keep their defaults; a present key of the wrong type
// fails the whole record.
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

struct AppSettings {
  using Strings = std::vector<std::string>;
  template <class T>
  using Object = std::map<std::string, T>;

  bool autoPlay = true;
  std::string sortBy = "name";
  bool sortReverse = false;
  Strings visibleColumns = {"duration", "format", "sample", "size"};
  Object<double> columnWidths;
  std::optional<std::string> audioOutputDeviceUID;
  Strings recentSessionPaths;
  int64_t recentSessionLimit = 10;
  std::optional<std::string> templateSessionPath;
  std::optional<std::string> projectsRootPath;
  bool fxTailEnabled = true;
  double compositionFadeInSeconds = 0;
  double compositionFadeOutSeconds = 0;
  std::optional<Strings> transportOrder;
  Strings transportHidden;
  Strings transportLarge;
  std::optional<Strings> transportJumboPriority;
  std::optional<Object<int64_t>> midiMappings;
  bool sessionCarriesLayout = true;
  std::string startupBehavior = "picker";
  std::optional<Object<std::string>> keyboardShortcuts;
  std::string prevNextMode = "selection";
  std::string keyMatchInput = "mic";
  bool quickLoop = false;
  std::optional<bool> autoAdvance;
  std::optional<bool> pitchMatchStopAfterMatch;
  std::optional<bool> hoverHints;
  std::optional<double> compositionDefaultFadeIn;
  std::optional<double> compositionDefaultFadeOut;
  std::optional<bool> fxTailDefault;
  std::optional<bool> compositionDefaultFadeInOn;
  std::optional<bool> compositionDefaultFadeOutOn;
  std::optional<std::string> compositionScope;
  std::optional<Object<std::string>> lastSelectedFile;
  std::string playMode = "playhead";
  std::optional<Object<double>> mixLoopRegion;
  Strings collapsedSections;
  Strings hiddenSections;
  double sidebarWidth = 220;
  std::string theme = "dark";
  std::optional<bool> themeSwitchInTitlebar;
  std::optional<bool> trackInfoOnWaveform;
  std::optional<std::string> updateDismissedStamp;
  std::string listSize = "m";
  bool autoUpdateCheck = true;
  double loopAutoFadeMs = 0;
  double transportHaltFadeMs = 128;
  double loopMatchAutoFadeMs = 1;
  double loopMatchDefaultSeamPct = 10;
  std::string lastSeenBuildStamp;
  bool showBrastowFolder = false;
  bool menuBarDragEnabled = true;
  bool keepToolsAcrossTracks = false;
  bool showTips = true;
  Object<bool> tipsSeen;
  bool tipBox = true;
  bool tipBoxAdvanced = false;
  bool sidebarHidden = false;
  bool listHidden = false;
  std::string exportDropFolderPath;
  bool normalizeExports = false;
  Strings fxRecentPlugins;
  bool commonsEnabled = false;
  bool commonsAllowShareAlike = false;
  std::string exportNaming = "suffix";
  std::string exportBitDepth = "int24";
  int64_t exportSampleRate = 0;
  bool smartSnap = false;
  std::string smartSnapMode = "transient";
  double smartSnapSensitivity = 0.5;

  // Throws JsonDecode::DecodeError when value is not an object or a key has the wrong type.
  // Clamps the four fade and seam values and tidies the recent sessions.
  static AppSettings fromJson(const nlohmann::json& value);
  // Every key; optional keys without a value are left out.
  nlohmann::json toJson() const;

  // This record (sent by the page) with the native-owned keys taken from current.
  AppSettings preservingNativeOwned(const AppSettings& current) const;
  // A copy with every path key moved from the old folder onto the new one, or none when no path
  // key changed.
  std::optional<AppSettings> rebasingPaths(const std::string& from, const std::string& to) const;

  bool operator==(const AppSettings&) const = default;
};
