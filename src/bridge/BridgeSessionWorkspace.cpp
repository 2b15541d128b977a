#include "bridge/BridgeSessionWorkspace.h"

#include "bridge/LibraryFolderHandlers.h"
#include "bridge/LibraryUpkeep.h"
#include "bridge/MixHandlers.h"
#include "bridge/NativeBridge.h"
#include "bridge/ProjectListHandlers.h"
#include "platform/os/FileIO.h"
#include "platform/os/Log.h"
#include "projects/RenameJournal.h"
#include "sessions/OfflineRecheck.h"
#include "sessions/SessionRestorePlan.h"

#include <cstdio>
#include <memory>

Session BridgeSessionWorkspace::snapshot() const {
  Session session;
  for (const auto& folder : bridge_.library().folders()) session.folders.push_back({folder.name, folder.path});
  for (const auto& project : bridge_.projectStore().projects()) {
    session.projects.push_back({project.name, project.path, project.parentPath});
  }
  std::map<std::string, nlohmann::json> compositions;
  for (const auto& [path, composition] : bridge_.compositionStore->compositions()) {
    compositions[path] = composition.toStoredJson();
  }
  session.compositions = std::move(compositions);
  session.compositionSavedAt = bridge_.compositionStore->savedAtTable();
  std::vector<nlohmann::json> tracks;
  for (const auto& track : MixHandlers::store(bridge_).tracks) tracks.push_back(nlohmann::json(track.toStoredJson()));
  session.mixTracks = std::move(tracks);
  const auto& settings = bridge_.settingsStore().settings();
  if (settings.sessionCarriesLayout) {
    session.transportOrder = settings.transportOrder;
    session.transportHidden = settings.transportHidden;
    session.transportJumboPriority = settings.transportJumboPriority;
  }
  return session;
}

void BridgeSessionWorkspace::restore(const Session& loaded, const std::optional<double>& fileModified) {
  const bool hadWebView = bridge_.webView() != nullptr;
  const Session session = RenameJournal::standard().rebased(loaded, fileModified);

  const auto plan = SessionRestorePlan::make(session, LibraryFolderHandlers::isOnlineImportFolder);
  std::vector<Session::Project> projects;
  plan.apply(bridge_.library(), projects);
  std::vector<ProjectFolder> folders;
  for (const auto& project : projects) folders.push_back({project.name, project.path, project.parentPath});
  bridge_.projectStore().replace(std::move(folders));
  bridge_.libraryUpkeep().offlineFolderPaths = plan.offlineFolderPaths;
  bridge_.libraryUpkeep().offlineProjectPaths = plan.offlineProjectPaths;

  std::vector<LibraryDatabase::Folder> scan;
  for (const auto& folder : plan.availableFolders()) scan.push_back({folder.name, folder.path});
  std::weak_ptr<NativeBridge> weak = bridge_.weak_from_this();
  LibraryFolderHandlers::scanFoldersReportingProgress(bridge_, scan, {}, [weak, hadWebView] {
    auto bridge = weak.lock();
    if (!bridge) return;
    BridgeSessionWorkspace(*bridge).emitLoaded(!hadWebView);
    LibraryUpkeep::startMetadataSweep(*bridge);
  });

  if (auto outcome = bridge_.compositionStore->adopt(session, fileModified)) {
    if (!outcome->replaced.empty() || !outcome->kept.empty() || !outcome->skipped.empty()) {
      char line[200];
      std::snprintf(line, sizeof line,
                    "TAMBRELIX: session compositions: %zu replaced, %zu added, %zu kept (store newer), %zu skipped "
                    "(cleared later)",
                    outcome->replaced.size(), outcome->added.size(), outcome->kept.size(), outcome->skipped.size());
      Log::write(line);
    }
  }
  if (session.mixTracks) {
    std::vector<MixTrack> tracks;
    for (const auto& track : *session.mixTracks) tracks.push_back(MixTrack::fromStoredJson(track));
    auto& store = MixHandlers::store(bridge_);
    store.tracks = std::move(tracks);
    store.persist();
  }
  for (const auto& folder : plan.availableFolders()) bridge_.allowedRoots().add(folder.path);
  for (const auto& project : plan.availableProjects()) bridge_.allowedRoots().add(project.path);

  auto settings = bridge_.settingsStore().settings();
  if (settings.sessionCarriesLayout &&
      (session.transportOrder || session.transportHidden || session.transportJumboPriority)) {
    if (session.transportOrder) settings.transportOrder = session.transportOrder;
    if (session.transportHidden) settings.transportHidden = *session.transportHidden;
    if (session.transportJumboPriority) settings.transportJumboPriority = session.transportJumboPriority;
    bridge_.settingsStore().update(settings);
  }
}

void BridgeSessionWorkspace::clear() {
  // Seconds for a big library: the library's queue empties it while the window goes on.
  bridge_.library().removeAllLater();
  bridge_.projectStore().replace({});
  auto& mix = MixHandlers::store(bridge_);
  if (!mix.tracks.empty()) mix.removeAll();
}

std::optional<std::string> BridgeSessionWorkspace::templateSessionPath() const {
  return bridge_.settingsStore().settings().templateSessionPath;
}

void BridgeSessionWorkspace::setTemplateSessionPath(const std::string& path) {
  auto settings = bridge_.settingsStore().settings();
  settings.templateSessionPath = path;
  bridge_.settingsStore().update(settings);
}

bool BridgeSessionWorkspace::settingsDamaged() const {
  const auto outcome = bridge_.settingsStore().loadOutcome();
  return outcome == SettingsStore::LoadOutcome::restoredFromBackup || outcome == SettingsStore::LoadOutcome::unreadable;
}

void BridgeSessionWorkspace::addRecentSession(const std::string& path) { bridge_.addRecentSession(path); }

void BridgeSessionWorkspace::sessionLoaded() { emitLoaded(false); }

void BridgeSessionWorkspace::emitLoaded(bool initial) const {
  if (!bridge_.webView()) return;
  nlohmann::json folders = nlohmann::json::array();
  for (const auto& folder : bridge_.library().folders()) {
    folders.push_back({{"name", folder.name}, {"path", folder.path}, {"missing", !FileIO::exists(folder.path)}});
  }
  bridge_.emit("sessionLoaded", {{"initial", initial},
                                 {"folders", std::move(folders)},
                                 {"projects", ProjectListHandlers::projectsPayload(bridge_)}});
  LibraryUpkeep::refreshFileWatcher(bridge_);
  bridge_.projectAvailability().check(true, Clock::monotonicSeconds());
}

void BridgeSessionWorkspace::contextChanged() {
  if (onSessionContextChanged) onSessionContextChanged();
}

void BridgeSessionWorkspace::seedOfflineEntriesFromState() {
  std::vector<std::string> folders, projects;
  for (const auto& folder : bridge_.library().folders()) folders.push_back(folder.path);
  for (const auto& project : bridge_.projectStore().projects()) projects.push_back(project.path);
  const auto offlineFolders = OfflineRecheck::offlineAmong(folders);
  const auto offlineProjects = OfflineRecheck::offlineAmong(projects);
  auto& upkeep = bridge_.libraryUpkeep();
  upkeep.offlineFolderPaths = {offlineFolders.begin(), offlineFolders.end()};
  upkeep.offlineProjectPaths = {offlineProjects.begin(), offlineProjects.end()};
}
