#include "bridge/MessageNames.h"

#include <algorithm>

namespace MessageNames {

const std::vector<std::string>& all() {
  static const std::vector<std::string> names = {
    "chooseFolder", "getLibrary", "removeFolder", "previewFile", "resumePreview", "stopPreview",
    "unloadPreview", "seekPreview", "setVolume", "setLoop", "beginFileDrag", "exportSelectionAndDrag",
    "exportPlanAndDrag", "prerenderExport", "showExportMenu", "setSpectrumEnabled", "getSpectrum",
    "getSettings", "setSettings", "menuBarState", "menuBarPulse", "getProjects", "createProject",
    "removeProject", "renameProject", "revealProject", "copyToProject", "getProjectsLocation",
    "setProjectsLocation", "projectAvailability", "ensureExportDropFolder", "chooseExportDropFolder",
    "getExportDropFolder", "resizeWindowWidth", "scanFolder", "getAudioOutputDevices",
    "setAudioOutputDevice", "setFade", "updateSelectionRegion", "updateTrimRegion", "snapZeroCrossings",
    "snapTransients", "getTransientMap", "snapZeroPoints", "setFadeCurve", "getFxPlugins", "getFxChain",
    "setFxChain", "openFxEditor", "unblacklistFxPlugin", "setFxSlotBypass", "fxPresetSave",
    "fxPresetDelete", "fxPresetApply", "fxUseGlobalChain", "fxUseTrackChain", "getSeamFxChain",
    "setSeamFxChain", "openSeamFxEditor", "setSeamFxSlotBypass", "setSeamFxMix", "seamFxPresetSave",
    "seamFxPresetDelete", "seamFxPresetApply", "setFxMode", "setFxLevel", "setFxCurve", "getFxParams",
    "setFxParamCurves", "setComposition", "getComposition", "debugLog", "exportCompositionAndDrag",
    "mixGetState", "mixAddTrack", "mixAddRenderedClip", "mixRemoveTrack", "mixUpdateTrack", "mixClear",
    "mixReplaceTracks", "mixPlay", "mixStop", "mixSeek", "mixSetLoop", "mixExportAndDrag",
    "mixSaveToLibrary", "soundstacksGetTree", "soundstacksCreateFolder", "soundstackSave",
    "soundstackOpen", "soundstackRemove", "soundstackSaveRendered", "pasteIntoFolder",
    "importFilesToFolder", "rescanLibraryFolder", "renameFile", "setPitch", "setGain", "suggestGain",
    "setEQ", "installUpdate", "libraryFolders", "libraryQuery", "libraryEnsureMetadata",
    "setFileDescription", "appFeatures", "appInfo", "contactSupport", "jsError", "onlineSources",
    "onlineSignIn", "onlineSignOut", "onlineExportCredits", "openOnlinePage", "onlineImport",
    "libraryDuplicates", "revealInFinder", "copyTextToPasteboard", "fileSeamQuality",
    "libraryJumpIndex", "libraryNeighbour", "libraryRandom", "libraryMetadataProgress",
    "libraryFolderCounts", "libraryIndexOf", "setFavorite", "libraryFolderTree", "moveToTrash",
    "setReverse", "restoreFromTrash", "haptic", "shareFile", "quickLookFile", "keyAnalyzeFile",
    "pitchAnalyzeFile", "keyListenStart", "keyListenStop", "keyChooseAndAnalyzeFile",
    "setBrastowFolder", "openReleaseNotes", "themeApplied", "onlinePrefetch", "fileLevels",
    "copyFilesToPasteboard", "takeStartupNotices", "setMidiCCFilter",
  };
  return names;
}

bool isKnown(const std::string& name) {
  const auto& names = all();
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace MessageNames
