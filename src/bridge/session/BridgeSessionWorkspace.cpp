/*
 * Copies the bridge's stores into a session for saving, and puts a loaded session back into those
 * stores. Saving goes through capture, which copies records and leaves the encoding to a function
 * that needs no bridge. Opening starts with preparer, which decodes and plans without changing a
 * store; restore then waits for the library's answer, putInPlaceAdopted makes sure the
 * compositions still match the store, and putInPlace swaps everything in. The sessionLoaded event
 * follows from emitLoaded. Work that asks the disk or grows with the session runs on the global
 * queue and returns through the main queue, holding the bridge weakly.
 */
#include "bridge/session/BridgeSessionWorkspace.h"

#include "bridge/NativeBridge.h"
#include "bridge/library/LibraryFolderHandlers.h"
#include "bridge/library/LibraryUpkeep.h"
#include "bridge/mix/MixHandlers.h"
#include "bridge/projects/ProjectListHandlers.h"
#include "library/FileSystemWatcher.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "platform/queues/MainThreadGuard.h"
#include "projects/RenameJournal.h"
#include "projects/RenameReplay.h"
#include "sessions/OfflineRecheck.h"
#include "sessions/SessionLifecycle.h"
#include "sessions/SessionRestorePlan.h"
#include "state/AllowedRoots.h"
#include "state/PathRebase.h"

#include <algorithm>
#include <cstdio>
#include <memory>

const char* const BridgeSessionWorkspace::libraryClosedNotice =
    "Your SOUNDS library could not be opened, so the session opened without it. Its folders are kept in the session "
    "and come back once the library can be opened — restart TAMBRELIX to try again.";

const char* const BridgeSessionWorkspace::libraryNotUpdatedNotice =
    "Your SOUNDS library could not take the session's folders, so the session opened without it. Its folders are kept "
    "in the session and come back once the library can be updated — restart TAMBRELIX to try again.";

const char* const BridgeSessionWorkspace::projectsUnsavedNotice =
    "The session's project list could not be saved. Its projects are kept while the app runs and are saved with the "
    "next change that can be written.";

std::string BridgeSessionWorkspace::librarySetAsideNotice(const std::string& copy) {
  return "Your SOUNDS library could not be read (library.sqlite is damaged); it was kept as " +
         Paths::lastComponent(copy) + " and is built again from your folders.";
}

void BridgeSessionWorkspace::tellLibrarySetAside() {
  if (auto copy = bridge_.library().takeSetAsideCopy()) bridge_.noticeSink()(librarySetAsideNotice(*copy));
}

// Runs both halves of a capture on the calling thread, encoding included. A caller that must not
// wait for the encoding takes capture() and runs the returned function elsewhere.
Session BridgeSessionWorkspace::snapshot() const { return capture()(); }

namespace {

// Which of the paths are there now: each asks the disk, so a list is looked at off the main thread.
LibraryUpkeepState::FoundOnDisk lookOnDisk(const std::vector<std::string>& paths) {
  MainThreadGuard::check("disk checks of every folder of a list");
  LibraryUpkeepState::FoundOnDisk found;
  for (const auto& path : paths) {
    // Every path asked goes into looked, and those that exist also into present. A path in neither
    // set is unknown rather than missing, and emitLoaded depends on that difference.
    found.looked.insert(path);
    if (FileIO::exists(path)) found.present.insert(path);
  }
  return found;
}

}  // namespace

namespace {

// The records a session is built from, copied as the stores hold them.
struct Records {
  std::vector<Session::Folder> folders;
  std::vector<Session::Project> projects;
  CompositionStore::SharedTable compositions;
  CompositionStore::SharedStamps compositionSavedAt;
  MixClips tracks;
  // The three layout lists stay unset when the settings keep the layout out of sessions. Unset
  // differs from empty: opening such a session leaves the current layout alone, while an empty
  // hidden list unhides everything.
  std::optional<std::vector<std::string>> transportOrder;
  std::optional<std::vector<std::string>> transportHidden;
  std::optional<std::vector<std::string>> transportJumboPriority;
};

// Reads nothing but the records it is given, so it can run on another thread while the stores go
// on changing.
Session sessionOf(const Records& records) {
  MainThreadGuard::check("whole-session encoding");
  Session session;
  session.folders = records.folders;
  session.projects = records.projects;
  std::map<std::string, nlohmann::json> compositions;
  for (const auto& [path, composition] : records.compositions) compositions[path] = composition.toStoredJson();
  session.compositions = std::move(compositions);
  session.compositionSavedAt = records.compositionSavedAt.toMap();
  std::vector<nlohmann::json> tracks;
  for (const auto& track : records.tracks) tracks.push_back(nlohmann::json(track.toStoredJson()));
  session.mixTracks = std::move(tracks);
  session.transportOrder = records.transportOrder;
  session.transportHidden = records.transportHidden;
  session.transportJumboPriority = records.transportJumboPriority;
  return session;
}

}  // namespace

// Copies the records now and returns a function that encodes them later. That function shares
// ownership of the copy and does not refer to the bridge, so it gives the state at the time of
// capture even if the stores have changed or the window has closed.
SessionWorkspace::Capture BridgeSessionWorkspace::capture() const {
  auto records = std::make_shared<Records>();
  // A session opened without the library has its folders in this kept list alone. Reading the
  // library instead would save the session without them: with three folders kept and an empty
  // library, the file would lose all three.
  if (const auto& kept = LibraryUpkeep::state(bridge_).foldersWithoutLibrary) {
    for (const auto& [name, path] : *kept) records->folders.push_back({name, path});
  } else {
    for (const auto& folder : bridge_.library().folders()) records->folders.push_back({folder.name, folder.path});
  }
  for (const auto& project : bridge_.projectStore().projects())
    records->projects.push_back({project.name, project.path, project.parentPath});
  records->compositions = bridge_.compositionStore().compositions();
  records->compositionSavedAt = bridge_.compositionStore().savedAtTable();
  records->tracks = MixHandlers::store(bridge_).tracks();
  const auto& settings = bridge_.settingsStore().settings();
  if (settings.sessionCarriesLayout) {
    records->transportOrder = settings.transportOrder;
    records->transportHidden = settings.transportHidden;
    records->transportJumboPriority = settings.transportJumboPriority;
  }
  return [records = std::shared_ptr<const Records>(std::move(records))] { return sessionOf(*records); };
}

// Joins the stores' revision numbers and the layout into one string, so two equal strings mean
// that nothing a capture reads has been reported as changed. Whatever capture() newly reads has to
// be added here too, or changes to it go unnoticed.
SessionWorkspace::Revision BridgeSessionWorkspace::revision() const {
  // The layout is a few short lists: it is its own revision.
  nlohmann::json layout = nullptr;
  const auto& settings = bridge_.settingsStore().settings();
  if (settings.sessionCarriesLayout)
    layout = {settings.transportOrder ? nlohmann::json(*settings.transportOrder) : nlohmann::json(),
              settings.transportHidden,
              settings.transportJumboPriority ? nlohmann::json(*settings.transportJumboPriority) : nlohmann::json()};
  const auto& kept = LibraryUpkeep::state(bridge_).foldersWithoutLibrary;
  // The kept list counts as its size, or -1 when there is none, so an empty kept list (0) still
  // differs from having the library. The replace handler at the end matters for layout entries
  // that are not valid UTF-8: the JSON library's default would throw on them.
  return nlohmann::json::array({bridge_.library().foldersRevision(), kept ? int64_t(kept->size()) : int64_t(-1),
                                bridge_.projectStore().revision(), bridge_.compositionStore().revision(),
                                MixHandlers::store(bridge_).revision(), std::move(layout)})
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// What opening a session puts in place, worked out before anything changes.
struct Restore : SessionWorkspace::Prepared {
  SessionRestorePlan plan;
  std::optional<CompositionStore::Table> compositions;
  CompositionStore::Stamps compositionSavedAt;
  // Given to the adoption as the file's time; when it is unknown, the clock's reading from the
  // start of the open or of the latest retry takes its place.
  std::optional<double> fileModified;
  // The compositions adopted into the store as it was when the open began.
  std::optional<CompositionStore::Adoption> adoption;
  std::optional<MixClips> mixTracks;
  std::optional<std::vector<std::string>> transportOrder;
  std::optional<std::vector<std::string>> transportHidden;
  std::optional<std::vector<std::string>> transportJumboPriority;
};

// The session's compositions adopted into the store's contents: grows with both, so it runs away
// from the main thread.
void adoptAway(Restore& restore, const CompositionStore::Contents& contents, double now) {
  // A session that holds no compositions leaves the adoption unset. putInPlaceAdopted then has no
  // revision to compare, and putInPlace leaves the composition store as it is.
  if (!restore.compositions) return;
  restore.adoption = CompositionStore::adopting(contents, *restore.compositions, restore.compositionSavedAt,
                                                restore.fileModified.value_or(now));
}

// Every composition and mix clip of the session, or the first that does not decode.
bool decodeRecords(const Session& session, Restore& out, std::string* error) {
  try {
    // When a mix clip fails to decode, the compositions are already in out. That half-filled
    // record is of no use, and the preparer drops it on false.
    out.compositions = session.decodedCompositions();
    if (auto tracks = session.decodedMixTracks()) out.mixTracks.emplace(*tracks);
  } catch (const std::exception& failure) {
    if (error) *error = failure.what();
    return false;
  }
  return true;
}

}  // namespace

// Copies the rename journal, the composition contents and the clock here, so the returned function
// works on them without the bridge and can run on another thread. Compositions may change in the
// meantime; the revision carried in the adoption shows that later.
SessionWorkspace::Preparer BridgeSessionWorkspace::preparer() const {
  const auto& store = bridge_.compositionStore();
  return [renames = bridge_.renameJournal().entries(), contents = store.contents(), now = store.clock()](
             const Session& loaded, const std::optional<double>& fileModified,
             std::string* error) -> std::unique_ptr<Prepared> {
    // Renames made after the session was saved: its own stamp tells when that was, since a copy,
    // a sync or a restored backup gives the file a newer modification time.
    const Session session = RenameReplay::rebased(renames, loaded, RenameReplay::savedAt(loaded, fileModified));
    auto restore = std::make_unique<Restore>();
    // A session with one unreadable record is refused whole, before any store has been touched, so
    // the workspace stays as it was.
    if (!decodeRecords(session, *restore, error)) return nullptr;
    restore->plan = SessionRestorePlan::make(session, LibraryFolderHandlers::isOnlineImportFolder);
    restore->compositionSavedAt = session.compositionSavedAt.value_or(CompositionStore::Stamps{});
    restore->fileModified = fileModified;
    // The layout is carried along whatever the settings say. Whether it is applied is decided in
    // putInPlace, by the settings in force at that time.
    restore->transportOrder = session.transportOrder;
    restore->transportHidden = session.transportHidden;
    restore->transportJumboPriority = session.transportJumboPriority;
    adoptAway(*restore, contents, now);
    return restore;
  };
}

void BridgeSessionWorkspace::restore(std::shared_ptr<Prepared> prepared, Restored done) {
  // The cast is unchecked: only what this class's own preparer made may be passed in, since that
  // is what guarantees a Restore behind the pointer.
  auto r = std::static_pointer_cast<Restore>(std::move(prepared));
  // Whether the library takes the folders decides the notice, the scans and what a snapshot holds:
  // the rest waits for its answer, and nothing of the workspace changes before it.
  std::weak_ptr<NativeBridge> weak = bridge_.weak_from_this();
  r->plan.apply(bridge_.library(), [weak, r, done = std::move(done)](bool taken) {
    auto bridge = weak.lock();
    if (!bridge) return done(Failure("the window closed while the session was opened"));
    // Continues on a new workspace around the bridge because this object may be gone when the
    // library answers. The new one has no onSessionContextChanged, so the steps after this must
    // not count on it.
    BridgeSessionWorkspace(*bridge).putInPlaceAdopted(r, taken, done);
  });
}

void BridgeSessionWorkspace::putInPlaceAdopted(std::shared_ptr<Prepared> prepared, bool libraryTook, Restored done) {
  auto r = std::static_pointer_cast<Restore>(std::move(prepared));
  const auto& store = bridge_.compositionStore();
  // The adoption is valid only for the store revision it was worked out from. Made at revision 7
  // with the store still at 7, it goes in at once; with the store at 8 it is made again from the
  // contents at 8. The check then runs once more, since another change may have come during that
  // work, and this repeats until the store has kept still for one round.
  if (!r->adoption || r->adoption->from == store.revision()) {
    putInPlace(*r, libraryTook, done);
    // The session's own table is let go away from the main thread: its last copy costs its size.
    GlobalQueue::async(GlobalQueue::Priority::background, [incoming = std::exchange(r->compositions, std::nullopt),
                                                           adoption = std::exchange(r->adoption, std::nullopt)] {});
    return;
  }
  // A composition changed while the session was read: the adoption is worked out again from the
  // store as it is now.
  std::weak_ptr<NativeBridge> weak = bridge_.weak_from_this();
  GlobalQueue::async(GlobalQueue::Priority::userInitiated,
                     [weak, r, libraryTook, done = std::move(done), contents = store.contents(), now = store.clock()] {
                       // Only one thread uses r at a time: the main thread leaves it alone after
                       // handing it over and takes it up again in the queued step below.
                       adoptAway(*r, contents, now);
                       MainQueue::async([weak, r, libraryTook, done] {
                         auto bridge = weak.lock();
                         if (!bridge) return done(Failure("the window closed while the session was opened"));
                         BridgeSessionWorkspace(*bridge).putInPlaceAdopted(r, libraryTook, done);
                       });
                     });
}

// Swaps the prepared session into the stores. The caller must have checked that the adoption fits
// the store's current revision, with no return to the main loop in between. Two pieces of work
// outlive this call: the folder scan, which ends in sessionLoaded, and the disk checks, which end
// in done. Neither waits for the other.
void BridgeSessionWorkspace::putInPlace(Prepared& prepared, bool libraryTook, const Restored& done) {
  auto& r = static_cast<Restore&>(prepared);
  // Read now because the scan ends later. If the web view appears only in between, the event that
  // reaches it is marked initial; a page that was already there gets false.
  const bool hadWebView = bridge_.webView() != nullptr;
  auto& projectStore = bridge_.projectStore();
  auto& mix = MixHandlers::store(bridge_);
  auto& compositions = bridge_.compositionStore();

  // Opening waits on no store that cannot save: each holds the session while the app runs, and
  // the user hears what was not saved (the mix and the compositions tell it themselves).
  std::vector<ProjectFolder> projects;
  for (const auto& project : r.plan.projects) projects.push_back({project.name, project.path, project.parentPath});
  projectStore.replace(std::move(projects));
  if (projectStore.saveFailed()) bridge_.noticeSink()(projectsUnsavedNotice);
  // No mix in the session leaves the present clips alone, while an empty list of clips replaces
  // them with nothing.
  if (r.mixTracks)
    mix.replace(*r.mixTracks).ignore("the store told the user, and the clips stay in the mix while the app runs");
  std::optional<CompositionStore::AdoptOutcome> adopted;
  if (r.adoption) {
    // Worked out from the store at this revision: only the tables are swapped here.
    auto outcome = compositions.adopt(std::move(*r.adoption));
    if (outcome && *outcome) adopted = std::move(**outcome);
  }

  auto& library = bridge_.library();
  tellLibrarySetAside();
  // The library is an index that can be built again: one that cannot be opened, or cannot take
  // the session's folders, keeps no session from opening.
  const bool withoutLibrary = !libraryTook;
  auto& upkeep = LibraryUpkeep::state(bridge_);
  // Drops the list kept by an earlier open. Both capture() and listedFolders() prefer that list to
  // the library, so a leftover would hide the folders the library has just taken.
  upkeep.foldersWithoutLibrary.reset();
  if (withoutLibrary) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& folder : r.plan.folders) kept.emplace_back(folder.name, folder.path);
    upkeep.foldersWithoutLibrary = std::move(kept);
    const bool open = library.isOpen();
    Log::write("TAMBRELIX: loadSession: the library at " + library.fileURL() +
               (open ? " could not be updated" : " could not be opened") + "; the session opened without it");
    bridge_.noticeSink()(open ? libraryNotUpdatedNotice : libraryClosedNotice);
  }
  upkeep.offlineFolderPaths = r.plan.offlineFolderPaths;
  upkeep.offlineProjectPaths = r.plan.offlineProjectPaths;
  // Stays empty without the library. The scan is still called with the empty list, because its
  // completion is what sends sessionLoaded and starts the metadata sweep.
  std::vector<LibraryDatabase::Folder> scan;
  if (!withoutLibrary)
    for (const auto& folder : r.plan.availableFolders()) scan.push_back({folder.name, folder.path});
  std::weak_ptr<NativeBridge> weak = bridge_.weak_from_this();
  LibraryFolderHandlers::scanFoldersReportingProgress(bridge_, scan, {}, [weak, hadWebView] {
    auto bridge = weak.lock();
    if (!bridge) return;
    BridgeSessionWorkspace(*bridge).emitLoaded(!hadWebView);
    LibraryUpkeep::startMetadataSweep(*bridge);
  });

  // Additions alone are not logged: 12 added with nothing replaced, kept or skipped writes no
  // line.
  if (adopted && (!adopted->replaced.empty() || !adopted->kept.empty() || !adopted->skipped.empty())) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "TAMBRELIX: session compositions: %zu replaced, %zu added, %zu kept (store newer), %zu skipped "
                  "(cleared later)",
                  adopted->replaced.size(), adopted->added.size(), adopted->kept.size(), adopted->skipped.size());
    Log::write(line);
  }
  // Only folders and projects the plan calls available become roots. The listed paths further down
  // include the offline ones as well, since the page needs an answer for each entry it shows.
  std::vector<std::string> roots;
  for (const auto& folder : r.plan.availableFolders()) roots.push_back(folder.path);
  for (const auto& project : r.plan.availableProjects()) roots.push_back(project.path);

  auto settings = bridge_.settingsStore().settings();
  if (settings.sessionCarriesLayout && (r.transportOrder || r.transportHidden || r.transportJumboPriority)) {
    // Each list is taken over on its own, so a session that has only the order keeps the user's
    // present hidden and jumbo lists.
    if (r.transportOrder) settings.transportOrder = r.transportOrder;
    if (r.transportHidden) settings.transportHidden = *r.transportHidden;
    if (r.transportJumboPriority) settings.transportJumboPriority = r.transportJumboPriority;
    bridge_.settingsStore().update(settings).ignore("the store logged it and keeps the settings while the app runs");
  }
  std::vector<std::string> listed;
  for (const auto& folder : r.plan.folders) listed.push_back(folder.path);
  for (const auto& project : r.plan.projects) listed.push_back(project.path);
  // Each root and each listed path asks the disk: the session is in place once they are answered.
  GlobalQueue::async(GlobalQueue::Priority::userInitiated,
                     [weak, roots = std::move(roots), listed = std::move(listed), done] {
                       auto admitted = std::make_shared<std::vector<std::string>>(AllowedRoots::admissible(roots));
                       auto found = std::make_shared<LibraryUpkeepState::FoundOnDisk>(lookOnDisk(listed));
                       MainQueue::async([weak, admitted, found, done] {
                         auto bridge = weak.lock();
                         if (!bridge) return done(Failure("the window closed while the session was opened"));
                         bridge->allowedRoots().addAdmitted(*admitted);
                         // Stored before done is called, so a sessionLoaded() made in answer to it
                         // can use these results and need not ask the disk again.
                         LibraryUpkeep::state(*bridge).restoreFoundOnDisk = std::move(*found);
                         done({});
                       });
                     });
}

// Empties the folders, the projects and the mix for a new session. The compositions and the
// settings are not touched here.
void BridgeSessionWorkspace::clear() {
  tellLibrarySetAside();
  // Seconds for a big library: the library's queue empties it while the window goes on.
  bridge_.library().removeAllLater();
  // Without this, the folders kept from a session opened without the library would still be listed
  // and saved after the clear.
  LibraryUpkeep::state(bridge_).foldersWithoutLibrary.reset();
  bridge_.projectStore().replace({});
  auto& mix = MixHandlers::store(bridge_);
  if (!mix.tracks().empty()) mix.removeAll().ignore("the store told the user, and the mix is empty while the app runs");
}

std::optional<std::string> BridgeSessionWorkspace::templateSessionPath() const {
  return bridge_.settingsStore().settings().templateSessionPath;
}

void BridgeSessionWorkspace::setTemplateSessionPath(const std::string& path) {
  auto settings = bridge_.settingsStore().settings();
  settings.templateSessionPath = path;
  bridge_.settingsStore().update(settings).ignore("the store logged it and keeps the settings while the app runs");
}

bool BridgeSessionWorkspace::settingsDamaged() const {
  const auto outcome = bridge_.settingsStore().loadOutcome();
  // A restore from the backup counts as damage too, although the settings can be used then: the
  // settings file itself could not be.
  return outcome == SettingsStore::LoadOutcome::restoredFromBackup || outcome == SettingsStore::LoadOutcome::unreadable;
}

void BridgeSessionWorkspace::addRecentSession(const std::string& path) { bridge_.addRecentSession(path); }

void BridgeSessionWorkspace::sessionLoaded() { emitLoaded(false); }

// Makes the same choice between kept list and library as capture(), so the page shows the folders
// a save would write. The two have to change together.
std::vector<std::pair<std::string, std::string>> BridgeSessionWorkspace::listedFolders() const {
  if (const auto& kept = LibraryUpkeep::state(bridge_).foldersWithoutLibrary) return *kept;
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& folder : bridge_.library().folders()) out.emplace_back(folder.name, folder.path);
  return out;
}

void BridgeSessionWorkspace::emitLoaded(bool initial) const {
  if (!bridge_.webView()) return;
  std::vector<std::string> paths;
  for (const auto& folder : listedFolders()) paths.push_back(folder.second);
  for (const auto& project : bridge_.projectStore().projects()) paths.push_back(project.path);
  // Takes the restore's answers out of the shared state, so they serve one event only. The next
  // event asks the disk again, as a drive may have come or gone by then.
  auto found = std::exchange(LibraryUpkeep::state(bridge_).restoreFoundOnDisk, std::nullopt);
  // One path without an answer sends the whole list to the disk: with A and B listed and only A
  // looked at, both are asked. With nothing listed the test holds even without answers, which is
  // why an empty result is put in below.
  const bool answered = std::all_of(paths.begin(), paths.end(),
                                    [&](const std::string& path) { return found && found->looked.count(path); });
  if (answered) return emitLoaded(initial, found.value_or(LibraryUpkeepState::FoundOnDisk{}));
  std::weak_ptr<NativeBridge> weak = bridge_.weak_from_this();
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, initial, paths = std::move(paths)] {
    auto looked = std::make_shared<LibraryUpkeepState::FoundOnDisk>(lookOnDisk(paths));
    MainQueue::async([weak, initial, looked] {
      if (auto bridge = weak.lock()) BridgeSessionWorkspace(*bridge).emitLoaded(initial, *looked);
    });
  });
}

void BridgeSessionWorkspace::emitLoaded(bool initial, const LibraryUpkeepState::FoundOnDisk& found) const {
  // Asked again because the web view may have gone while the disk was being checked.
  if (!bridge_.webView()) return;
  // A path listed since it was looked at is asked here, alone.
  auto present = [&](const std::string& path) {
    return found.looked.count(path) ? found.present.count(path) > 0 : FileIO::exists(path);
  };
  nlohmann::json folders = nlohmann::json::array();
  std::vector<std::string> libraryRoots, projectRoots;
  for (const auto& [name, path] : listedFolders())
    folders.push_back({{"name", name}, {"path", path}, {"missing", !present(path)}});
  // The watcher gets folders from the library itself and not from listedFolders(): folders kept
  // without the library appear on the page but are not watched. Missing ones are left out as well.
  for (const auto& folder : bridge_.library().folders())
    if (present(folder.path)) libraryRoots.push_back(folder.path);
  for (const auto& project : bridge_.projectStore().projects())
    if (present(project.path)) projectRoots.push_back(project.path);
  bridge_.emit("sessionLoaded", {{"initial", initial},
                                 {"folders", std::move(folders)},
                                 {"projects", ProjectListHandlers::projectsPayload(bridge_)}});
  bridge_.fileSystemWatcher().update(std::move(libraryRoots), std::move(projectRoots));
  bridge_.projectAvailability().check(true, Clock::monotonicSeconds());
}

void BridgeSessionWorkspace::followRename(SessionLifecycle& life, const std::string& from, const std::string& to) {
  const auto& current = life.currentPath();
  if (!current) return;
  // With /p/Song renamed to /p/Tune, an open session at /p/Song/live becomes /p/Tune/live. For a
  // path outside the folder there is no rebased path, and the life cycle is not told.
  if (auto moved = PathRebase::rebase(*current, from, to)) life.sessionFileMoved(*moved);
}

void BridgeSessionWorkspace::contextChanged() {
  // Calling an empty std::function throws, so a workspace without the shell's callback has to pass
  // over it.
  if (onSessionContextChanged) onSessionContextChanged();
}

// Works out which listed folders and projects are offline from the stores as they stand, without a
// session being opened; putInPlace fills the same two sets from its plan.
void BridgeSessionWorkspace::seedOfflineEntriesFromState() {
  std::vector<std::string> folders, projects;
  for (const auto& folder : bridge_.library().folders()) folders.push_back(folder.path);
  for (const auto& project : bridge_.projectStore().projects()) projects.push_back(project.path);
  // Each path asks the disk. What is found is kept only while the lists are those it looked at: a
  // session opened meanwhile brought its own.
  std::weak_ptr<NativeBridge> weak = bridge_.weak_from_this();
  GlobalQueue::async(
      GlobalQueue::Priority::userInitiated,
      [weak, folders = std::move(folders), projects = std::move(projects),
       folderList = bridge_.library().foldersRevision(), projectList = bridge_.projectStore().revision()] {
        auto offlineFolders = std::make_shared<std::vector<std::string>>(OfflineRecheck::offlineAmong(folders));
        auto offlineProjects = std::make_shared<std::vector<std::string>>(OfflineRecheck::offlineAmong(projects));
        MainQueue::async([weak, offlineFolders, offlineProjects, folderList, projectList] {
          auto bridge = weak.lock();
          // Both revisions must be those read when the lists were copied. If the folders went from
          // 4 to 5 meanwhile, both results are dropped, the projects' too, and the sets already in
          // place remain.
          if (!bridge || bridge->library().foldersRevision() != folderList ||
              bridge->projectStore().revision() != projectList)
            return;
          auto& upkeep = LibraryUpkeep::state(*bridge);
          // Replaces the sets whole instead of adding to them, so a path that is back online drops
          // out.
          upkeep.offlineFolderPaths = {offlineFolders->begin(), offlineFolders->end()};
          upkeep.offlineProjectPaths = {offlineProjects->begin(), offlineProjects->end()};
        });
      });
}
