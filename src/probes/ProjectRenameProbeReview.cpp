/*
 * Runs rename scenarios against real stores on disk and judges each by what the project list,
 * compositions, library rows and journal hold afterwards. A typical group makes a folder, seeds
 * the stores with its old path, renames, turns the run loop until the library has answered and
 * then checks old and new paths. The groups share one library database and stay apart by using
 * different subfolders. Completions arrive through the run loop, so results are read after a wait,
 * and a group's stores must outlive the moves it queued.
 */
#include "probes/ProjectRenameProbeReview.h"

#include "compose/CompositionStore.h"
#include "compose/MixStore.h"
#include "platform/files/FileIO.h"
#include "platform/formats/Uuid.h"
#include "platform/queues/MainQueue.h"
#include "platform/queues/Semaphore.h"
#include "probes/support/ProbeSupport.h"
#include "projects/ProjectCopy.h"
#include "projects/ProjectRename.h"
#include "projects/ProjectStore.h"
#include "projects/RenameJournal.h"
#include "projects/SafeCopy.h"
#include "sessions/Session.h"
#include "sessions/SessionCompositions.h"
#include "sessions/SessionRestorePlan.h"
#include "state/AllowedRoots.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace ProjectRenameProbe {

namespace {

using Check = std::function<void(bool, const std::string&)>;

// Taken through the journal's clock function, so the session times made here can be compared with
// the times of its entries.
double now() { return RenameJournal::wallClock()(); }

// The run loop turns until done holds or the time is up; the check after it judges.
void waitFor(const std::function<bool()>& done, double seconds) { MainQueue::runUntil(done, seconds); }

// One group's stores, all on files in the review folder named after the group.
struct GroupStores {
  std::unique_ptr<ProjectStore> projects;
  std::unique_ptr<CompositionStore> compositions;
  std::unique_ptr<MixStore> mix;
  std::unique_ptr<AllowedRoots> roots;
  std::unique_ptr<RenameJournal> journal;

  // Lends the stores without giving them away, so the group must stay alive until the rename's
  // completion has run. A null renames means a rename without a journal, as in the library-folder
  // and disk-spelling groups.
  ProjectRename::Stores with(LibraryDatabase& db, RenameJournal* renames) {
    return {*projects, *compositions, *mix, *roots, db, renames};
  }
};

// Pitch and gain are switched on even when their value is 0; only the loop switch and the two
// amounts vary.
TrackComposition composition(bool loopOn, double pitchCents, double gainDb) {
  TrackComposition c;
  c.loopOn = loopOn;
  c.pitchOn = true;
  c.gainOn = true;
  c.pitchCents = pitchCents;
  c.gainDb = gainDb;
  return c;
}

std::vector<std::string> pathsOf(const ProjectStore& store) {
  std::vector<std::string> paths;
  for (const auto& project : store.projects()) paths.push_back(project.path);
  return paths;
}

// Points into result, so it is good only while that result lives; null when the rename was
// refused.
const ProjectRename::Outcome* outcomeOf(const Expected<ProjectRename::Outcome>& result) {
  return result ? &*result : nullptr;
}

// Compares the whole text, so a refusal for some other reason fails the check as well.
bool failsWith(const Expected<ProjectRename::Outcome>& result, const std::string& message) {
  return result.failure() == message;
}

// Keeps references to the caller's database and check, so it must not outlive them; reviewSection
// uses it as a temporary for one run.
class Review {
 public:
  Review(const std::string& root, LibraryDatabase& database, const Check& checkLine)
      : V(root + "/V"), db(database), check(checkLine) {}

  void run() {
    ProbeSupport::line("V: katselmointikorjaukset");
    // The groups' JSON files lie directly in V, so the folder has to exist before the first store
    // is built.
    ProbeSupport::require(FileIO::createDirectories(V));
    journalAndSessions();
    projectListUnwritable();
    interruptedRename();
    busyCopy();
    libraryFolders();
    noWildcards();
    diskSpelling();
  }

 private:
  const std::string V;
  LibraryDatabase& db;
  const Check& check;

  static void mkdir(const std::string& path) { ProbeSupport::require(FileIO::createDirectories(path)); }
  // Writes 32 filler bytes, the same size that row() reports. They are not a WAV, so the scenarios
  // must work without decoding the file.
  static void touch(const std::string& path) {
    ProbeSupport::require(FileIO::writeAtomically(path, std::string(32, '\x01')));
  }

  // Builds a library row without reading the file. The name is what follows the last slash:
  // "/x/Show/a.wav" gives "a.wav", and a path with no slash is its own name, since npos + 1 wraps
  // to 0. The default folder name is the virtual folder that noWildcards() syncs.
  LibraryDatabase::Row row(const std::string& path, const std::string& folderName = "//projects//") const {
    LibraryDatabase::Row r;
    r.path = path;
    r.name = path.substr(path.rfind('/') + 1);
    r.folderName = folderName;
    r.format = "WAV";
    r.sizeBytes = 32;
    r.duration = 2.0;
    r.sampleRate = 48000;
    r.bitDepth = 24;
    r.channels = 2;
    r.modifiedAt = 1.7e9;
    r.metadataLoaded = true;
    return r;
  }

  // False both for a missing row and for one that isn't a favorite, so a true answer proves the
  // row and its mark together.
  bool favoriteRow(const std::string& path) {
    auto found = db.row(path);
    return found && found->favorite;
  }
  bool hasRow(const std::string& path) { return db.row(path).has_value(); }

  // Waits until the library moves queued so far have answered: their completions hold the group's stores.
  void settle() {
    // Shared with the callback because the wait gives up after 5 s; a later answer then still
    // writes to live memory.
    auto idle = std::make_shared<bool>(false);
    db.whenIdle([idle] { *idle = true; });
    waitFor([&] { return *idle; }, 5);
  }

  // The group name picks the file names, so new store objects opened on the same names read what
  // this group saved; interruptedRename() uses that to play a restart. The allowed roots have no
  // file and start empty.
  GroupStores stores(const std::string& name, std::vector<ProjectFolder> projects) const {
    GroupStores s;
    s.projects = std::make_unique<ProjectStore>(V + "/" + name + "-projects.json");
    s.projects->replace(std::move(projects));
    s.compositions = std::make_unique<CompositionStore>(V + "/" + name + "-compositions.json");
    s.mix = std::make_unique<MixStore>(V + "/" + name + "-mix.json");
    s.roots = std::make_unique<AllowedRoots>();
    s.journal = std::make_unique<RenameJournal>(V + "/" + name + "-renames.json");
    return s;
  }

  // Brings the library to the session's state first and replaces the project list after the
  // answer. The answer's bool is ignored, because the callers check the rows themselves.
  void applySession(const Session& session, ProjectStore& projects) {
    auto plan = SessionRestorePlan::make(session, [](const std::string&) { return false; });
    bool answered = false;
    plan.apply(db, [&](bool) { answered = true; });
    waitFor([&] { return answered; }, 60);
    std::vector<ProjectFolder> folders;
    for (const auto& project : plan.projects) folders.push_back({project.name, project.path, project.parentPath});
    projects.replace(std::move(folders));
  }

  // A session saved before a rename must still open after it. S1 is filled with the old paths
  // before the folder is renamed, then sent through the journal and opened, and finally opened as
  // it was for comparison.
  void journalAndSessions() {
    const std::string old1 = V + "/s1/Show", new1 = V + "/s1/Show 2";
    const std::string a1 = old1 + "/a.wav", b1 = new1 + "/a.wav";
    mkdir(old1);
    touch(a1);
    auto s = stores("s1", {{"Show", old1, std::nullopt}});
    ProbeSupport::require(s.compositions->set(composition(true, 200, 0), a1));
    MixTrack track;
    track.id = Uuid::make();
    track.path = a1;
    track.displayName = "A";
    track.trimEnd = 2.0;
    track.sourceDuration = 2.0;
    ProbeSupport::require(s.mix->append(track));
    db.insert({row(a1)});
    db.setFavorite(a1, true);
    db.setDescription(a1, "my note");

    Session S1;
    for (const auto& project : s.projects->projects())
      S1.projects.push_back({project.name, project.path, project.parentPath});
    std::map<std::string, nlohmann::json> compositions;
    for (const auto& [path, stored] : s.compositions->compositions()) compositions[path] = stored.toStoredJson();
    S1.compositions = compositions;
    // The 5.0 is a marker: the rebase has to move the key from a1 to b1 and leave the time itself
    // alone.
    S1.compositionSavedAt = std::map<std::string, double>{{a1, 5.0}};
    std::vector<nlohmann::json> tracks;
    for (const auto& clip : s.mix->tracks()) tracks.push_back(nlohmann::json(clip.toStoredJson()));
    S1.mixTracks = tracks;
    // The journal moves a session only by renames made after it was saved. An hour before now puts
    // this save ahead of the rename, so its paths move; the later call with an hour after now must
    // leave them at old1.
    const double savedBefore = now() - 3600;

    // An empty optional means no answer yet, while an empty list inside it means finished without
    // warnings; the check needs to tell them apart.
    auto report = std::make_shared<std::optional<std::vector<std::string>>>();
    auto result = ProjectRename::performAtOnce(old1, "Show 2", s.with(db, s.journal.get()),
                                               [report](std::vector<std::string> warnings) { *report = warnings; });
    waitFor([&] { return report->has_value(); }, 5);
    check(outcomeOf(result) && *report && (*report)->empty(), "V1: nimeaminen onnistuu, ei varoituksia");
    const auto& entries = s.journal->entries();
    check(entries.size() == 1 && entries[0].phase == RenameJournal::Phase::done,
          "V1: paivakirjaan merkinta, valmis (done) kun kaikki perilla");

    auto rebased = s.journal->rebased(S1, savedBefore);
    check(!rebased.projects.empty() && rebased.projects[0].path == new1 && rebased.projects[0].name == "Show 2",
          "V1: session projekti uudella polulla ja nimella");
    bool compositionsMoved =
        rebased.compositions && rebased.compositions->count(b1) && !rebased.compositions->count(a1);
    bool savedAtMoved = rebased.compositionSavedAt && rebased.compositionSavedAt->count(b1) &&
                        rebased.compositionSavedAt->at(b1) == 5.0;
    bool mixMoved = rebased.mixTracks && !rebased.mixTracks->empty() &&
                    MixTrack::fromStoredJson(rebased.mixTracks->front()).path == b1;
    check(compositionsMoved && savedAtMoved && mixMoved,
          "V1: session kompositio-, savedAt- ja mix-polut uudella polulla");
    auto rebasedLate = s.journal->rebased(S1, now() + 3600);
    check(!rebasedLate.projects.empty() && rebasedLate.projects[0].path == old1,
          "V1: nimeamisen JALKEEN tallennettua sessiota ei siirreta (uusi samanniminen kansio ei siirry vahingossa)");

    applySession(rebased, *s.projects);
    // The rename itself already put a composition at b1, so finding one there proves little about
    // the session; the empty skipped list shows that adopt didn't turn its entry away.
    auto outcome = ProbeSupport::require(SessionCompositions::adopt(*s.compositions, rebased, savedBefore));
    auto note = db.row(b1);
    check(pathsOf(*s.projects) == std::vector<std::string>{new1} && note && note->favorite &&
              note->description == "my note",
          "V1: session avattu paivakirjan kanssa: projekti listalla, suosikki ja kuvaus tallessa");
    check(outcome && outcome->skipped.empty() && s.compositions->composition(b1).has_value(),
          "V1: kompositio ei jaa hautakiven taakse");

    // Must follow the checks on the rebased session, because opening S1 with its old path removes
    // the b1 row they read.
    applySession(S1, *s.projects);
    check(pathsOf(*s.projects) == std::vector<std::string>{old1} && !hasRow(b1),
          "V1 (KONTROLLI): ilman paivakirjaa vanha sessio pudottaa projektin ja karsii rivit (vika todistettu)");

    // The clock is fixed at 100 and the session below is saved at 1, so both renames count as
    // later. With equal times the order of the entries has to decide: /q/A/S becomes /q/B/S and
    // then /q/C/S, and its parentPath goes from /q/A to /q/C in the same way.
    RenameJournal chain(V + "/chain-renames.json", [] { return 100.0; });
    ProbeSupport::require(chain.begin("/q/A", "/q/B", "B"));
    ProbeSupport::require(chain.setPhase(RenameJournal::Phase::done, "/q/A", "/q/B"));
    ProbeSupport::require(chain.begin("/q/B", "/q/C", "C"));
    ProbeSupport::require(chain.setPhase(RenameJournal::Phase::done, "/q/B", "/q/C"));
    Session S2;
    S2.projects = {{"A", "/q/A", std::nullopt}, {"S", "/q/A/S", std::string("/q/A")}};
    auto rebasedChain = chain.rebased(S2, 1.0);
    std::vector<std::string> chainPaths;
    for (const auto& project : rebasedChain.projects) chainPaths.push_back(project.path);
    check(chainPaths == std::vector<std::string>{"/q/C", "/q/C/S"} && rebasedChain.projects[0].name == "C" &&
              rebasedChain.projects[1].parentPath == std::optional<std::string>("/q/C"),
          "V1: ketju A -> B -> C, alikansio parentPathineen");

    // A second object on the same file, so the comparison covers what was written and not just
    // what is in memory.
    RenameJournal reread(V + "/s1-renames.json");
    check(reread.entries() == s.journal->entries(), "V1: paivakirja luetaan levylta samana");
    // The stores in s are destroyed on return, so the queued moves have to be answered first.
    settle();
  }

  // When the project list can't be saved, the rename has to undo the steps it already took: the
  // folder, the library rows and the journal entry all return to where they were.
  void projectListUnwritable() {
    const std::string old2 = V + "/s3/Show", new2 = V + "/s3/Show 2", a2 = old2 + "/a.wav";
    mkdir(old2);
    touch(a2);
    // The folder "nowhere" is not created, so saving the list fails. The other stores get paths
    // directly in V, which leaves the list as the one obstacle.
    ProjectStore projects(V + "/nowhere/projects.json");
    projects.replace({{"Show", old2, std::nullopt}});
    check(projects.saveFailed(), "V2: lahtotila: projects.json ei kirjoitettavissa");
    CompositionStore compositions(V + "/s3-compositions.json");
    MixStore mix(V + "/s3-mix.json");
    RenameJournal journal(V + "/s3-renames.json");
    AllowedRoots roots;
    db.insert({row(a2)});
    db.setFavorite(a2, true);

    auto finished = std::make_shared<bool>(false);
    auto result = ProjectRename::performAtOnce(old2, "Show 2", {projects, compositions, mix, roots, db, &journal},
                                               [finished](std::vector<std::string>) { *finished = true; });
    // Waits for the library and not for finished, which must stay false here; waiting for that
    // flag would just use up the time limit.
    settle();
    const std::string cantSave =
        "Can't save the project list right now, so nothing was renamed \xe2\x80\x94 check disk space and permissions";
    check(failsWith(result, cantSave) && FileIO::existsNoFollow(old2) && !FileIO::existsNoFollow(new2),
          "V2: projects.json ei tallennu -> kansio nimetty TAKAISIN, kieltaytyminen (" + cantSave + ")");
    check(projects.isKnownProject(old2) && journal.unfinished().empty() && !*finished,
          "V2: lista ja paivakirja ennallaan, finished ei kutsuttu");
    check(favoriteRow(a2) && !hasRow(new2 + "/a.wav"), "V2: kirjaston rivit takaisin vanhalla polulla");
  }

  // Stages a run that stopped halfway, then lets recovery finish it from the journal and the
  // folders found on disk.
  void interruptedRename() {
    const std::string old3 = V + "/s4/Crash", new3 = V + "/s4/Crash 2";
    const std::string a3 = old3 + "/a.wav", b3 = new3 + "/a.wav";
    mkdir(old3);
    touch(a3);
    auto s = stores("s4", {{"Crash", old3, std::nullopt}});
    ProbeSupport::require(s.compositions->set(composition(false, 0, -3.0), a3));
    db.insert({row(a3)});
    db.setFavorite(a3, true);
    // Journal entry, folder rename and the disk phase are done by hand, and there it stops: the
    // project list, the composition and the library row still name old3.
    ProbeSupport::require(s.journal->begin(old3, new3, "Crash 2"));
    ::rename(old3.c_str(), new3.c_str());
    ProbeSupport::require(s.journal->setPhase(RenameJournal::Phase::disk, old3, new3));

    // The next start: fresh objects on the same files.
    ProjectStore projects(V + "/s4-projects.json");
    CompositionStore compositions(V + "/s4-compositions.json");
    MixStore mix(V + "/s4-mix.json");
    RenameJournal journal(V + "/s4-renames.json");
    // The roots are borrowed from the old group because they have no file to be reread from; the
    // other stores, apart from the shared database, are new objects.
    ProjectRename::Stores recovered{projects, compositions, mix, *s.roots, db, &journal};
    auto finished = std::make_shared<bool>(false);
    auto outcomes = ProjectRename::recoverInterrupted(recovered, [finished] { *finished = true; });
    waitFor([&] { return *finished; }, 5);
    check(outcomes.size() == 1 && pathsOf(projects) == std::vector<std::string>{new3} &&
              projects.projects()[0].name == "Crash 2",
          "V3: projektilista viimeistelty levyn mukaan");
    check(compositions.composition(b3) && !compositions.composition(a3), "V3: kompositio seuraa");
    check(favoriteRow(b3) && !hasRow(a3), "V3: kirjaston rivi ja suosikki seuraavat");
    check(journal.unfinished().empty() && !journal.entries().empty() &&
              journal.entries()[0].phase == RenameJournal::Phase::done,
          "V3: merkinta valmis");

    // Begins the same rename again although only new3 is left on disk, so recovery repeats moves
    // that find nothing under old3 and must not harm what is at new3. The flag is still true from
    // the first run and is cleared, or the wait would end at once.
    ProbeSupport::require(journal.begin(old3, new3, "Crash 2"));
    *finished = false;
    ProjectRename::recoverInterrupted(recovered, [finished] { *finished = true; });
    waitFor([&] { return *finished; }, 5);
    check(favoriteRow(b3) && compositions.composition(b3),
          "V3: viimeistely toistettuna on idempotentti (rivit ja kompositio tallessa)");

    // The other half of the rule: the intent is written but the folder was not renamed. With old5
    // present and new5 absent there is nothing to finish, so the entry is dropped. The check reads
    // it right after the call, without a wait.
    const std::string old5 = V + "/s5/No", new5 = V + "/s5/No 2";
    mkdir(old5);
    RenameJournal journal5(V + "/s5-renames.json");
    ProbeSupport::require(journal5.begin(old5, new5, "No 2"));
    ProjectRename::recoverInterrupted({projects, compositions, mix, *s.roots, db, &journal5});
    check(journal5.entries().empty(), "V3: levy ennallaan (vain vanha polku) -> aie pois");
    settle();
  }

  // A copy that is still waiting in the queue already has its target path, so a rename at that
  // moment would pull the folder away from under it. The project must count as busy from the time
  // the copy is queued, not from when it starts.
  void busyCopy() {
    const std::string proj4 = V + "/s2/B", other4 = V + "/s2/Other", source4 = V + "/s2-source.wav";
    mkdir(proj4);
    mkdir(other4);
    // Both places of the copy queue taken, so the next copy waits.
    auto gate = std::make_shared<Semaphore>(0);
    // Both jobs block until the gate is signalled and share its ownership, so it lives as long as
    // either needs it.
    for (int i = 0; i < 2; ++i) SafeCopy::enqueue([gate] { gate->wait(); });
    touch(source4);
    auto copyBox = std::make_shared<std::optional<ProjectCopy::Result>>();
    // A shorthand for the value in the box; the callback holds the box itself.
    auto& copyResult = *copyBox;
    ProjectCopy::copyWholeFileAsync(
        source4, proj4, [](const std::string&) { return std::optional<TrackComposition>(); },
        [](const TrackComposition&, const std::string&) {}, nullptr,
        [copyBox](const ProjectCopy::Result& result) { *copyBox = result; });
    check(SafeCopy::hasActivity(proj4), "V4: jonossa odottava kopio (molemmat paikat varattu) -> hasActivity tosi");
    check(!SafeCopy::hasActivity(other4), "V4: toinen projekti ei ole kiinni");

    auto s = stores("s2", {{"B", proj4, std::nullopt}});
    // The refusal is returned directly, and the empty journal shows that the busy test comes
    // before the intent is recorded.
    auto result = ProjectRename::performAtOnce(proj4, "B2", s.with(db, s.journal.get()));
    check(failsWith(result, "Files are still being copied into this project \xe2\x80\x94 try again in a moment") &&
              FileIO::isDirectory(proj4) && s.journal->entries().empty(),
          "V4: nimeaminen kieltaytyy (busy) eika kirjaa mitaan");

    // One signal for each blocked job; with a single one, a job would go on holding its place in
    // the queue.
    gate->signal();
    gate->signal();
    waitFor([&] { return copyResult.has_value(); }, 5);
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // created path begins with proj4 and a slash.
    check(copyResult && !copyResult->failure && copyResult->outcome.created &&
              copyResult->outcome.created->rfind(proj4 + "/", 0) == 0,
          "V4: jonossa ollut kopio valmistui vanhalle polulle");
    // The result can arrive before the activity is released, so the release gets a short wait of
    // its own.
    waitFor([&] { return !SafeCopy::hasActivity(proj4); }, 2);
    check(!SafeCopy::hasActivity(proj4), "V4: hasActivity vapautuu kopion valmistuttua");
  }

  // Library folders block a rename from two sides, inside the project and at the new name. The
  // last part calls the row move directly to show what it does with rows already at the target.
  void libraryFolders() {
    const std::string old6 = V + "/s6/Act 3", new6 = V + "/s6/Act 4", lib6 = old6 + "/Samples";
    mkdir(lib6);
    auto s = stores("s6", {{"Act 3", old6, std::nullopt}});
    db.addFolder("Samples", lib6);
    // The expected text comes from ProjectRename, so the comparison follows changes in wording;
    // the search for "drop its favorites" pins the part that must stay in it.
    auto inLibrary = *ProjectRename::inLibraryFailure("Samples");
    auto result = ProjectRename::performAtOnce(old6, "Act 4", s.with(db, nullptr));
    check(failsWith(result, inLibrary) && inLibrary.find("drop its favorites") != std::string::npos,
          "V5a: viesti ei neuvo poistamaan SOUNDSista hiljaa: varoittaa suosikkien ja kuvausten menetyksesta");

    // The folder inside the project is removed first, or its refusal would come up again and hide
    // the one tested next. The new folder exists just in the library: new6 is not made on disk, so
    // looking at the disk alone would not find the clash.
    db.removeFolder(lib6);
    db.addFolder("Act4 sounds", new6);
    db.insert({row(new6 + "/hit.wav", "Act4 sounds")});
    db.setFavorite(new6 + "/hit.wav", true);
    result = ProjectRename::performAtOnce(old6, "Act 4", s.with(db, nullptr));
    check(failsWith(result, *ProjectRename::libraryAtTargetFailure("Act4 sounds")) && FileIO::isDirectory(old6) &&
              favoriteRow(new6 + "/hit.wav"),
          "V5b: puuttuva SOUNDS-kansio uuden nimen kohdalla -> kieltaytyminen, sen rivit ja suosikki tallessa");

    db.removeFolder(new6);
    // One row lies under old6 and two under new6. The move matches old6/a.wav and puts it in place
    // of new6/a.wav, while keep.wav has no counterpart and must survive with its mark.
    db.insert({row(old6 + "/a.wav"), row(new6 + "/a.wav"), row(new6 + "/keep.wav")});
    db.setFavorite(new6 + "/keep.wav", true);
    auto moveBox = std::make_shared<std::optional<LibraryDatabase::PathMoveResult>>();
    auto& moveResult = *moveBox;
    auto move = [&] {
      // Clears the previous answer, or the second run's wait would end at once on the first run's
      // result.
      moveResult.reset();
      db.movePathPrefix(old6, new6, [moveBox](LibraryDatabase::PathMoveResult r) { *moveBox = r; });
      waitFor([&] { return moveResult.has_value(); }, 5);
    };
    move();
    check(moveResult && moveResult->matched == 1 && moveResult->moved == 1 && !moveResult->failed,
          "V5c: movePathPrefix raportoi rivit (1 -> 1)");
    check(hasRow(new6 + "/a.wav") && !hasRow(old6 + "/a.wav") && favoriteRow(new6 + "/keep.wav"),
          "V5c: tormaava rivi korvattu, tormaamaton uuden alueen rivi (suosikki) sailyy");
    // Nothing is left under old6, so the move matches 0 rows. If it emptied the target before
    // looking for matches, it would now delete the rows it moved the first time.
    move();
    check(moveResult && moveResult->matched == 0 && hasRow(new6 + "/a.wav"),
          "V5c: toinen ajo ei pyyhi jo siirrettyja rivej\xc3\xa4 (idempotentti)");
  }

  // In an SQL LIKE pattern an underscore stands for one character of any kind and a percent sign
  // for any run of them. Used as a pattern, "Take_1/" would also cover "Take 1/" and "Take%1/",
  // and "TAKE-1/" where case is ignored. Syncing with an empty list removes the rows under the
  // prefix, so each wrong match would lose a row.
  void noWildcards() {
    const std::string s7 = V + "/s7";
    const std::string A = s7 + "/Take 1/a.wav", B = s7 + "/Take_1/b.wav", C = s7 + "/TAKE-1/c.wav",
                      D = s7 + "/Take%1/d.wav";
    db.insert({row(A), row(B), row(C), row(D)});
    db.setFavorite(A, true);
    db.syncVirtualFolder("//projects//", s7 + "/Take_1/", {});
    check(!hasRow(B) && favoriteRow(A) && hasRow(C) && hasRow(D),
          "V6: 'Take_1' synkka koskee vain omia rivejaan ('Take 1', 'TAKE-1', 'Take%1' tallessa)");
    // As a wildcard, "Take%1/" would match "Take 1/" too and take the favorite row A with it.
    db.syncVirtualFolder("//projects//", s7 + "/Take%1/", {});
    check(!hasRow(D) && hasRow(A), "V6: '%' ei ole jokerimerkki");
  }

  // The project list says SHOW while the folder on disk is Show, and the rows and composition use
  // the disk's spelling. Moving by the stored spelling would miss them, because ".../SHOW/" is not
  // a prefix of ".../Show/a.wav" when compared byte by byte.
  void diskSpelling() {
    const std::string s8 = V + "/s8", disk8 = s8 + "/Show", stored8 = s8 + "/SHOW", new8 = s8 + "/Show 2";
    mkdir(disk8);
    // If SHOW can't be found after Show was made, the volume tells the two apart and the scenario
    // can't arise, so the group is skipped and not failed.
    if (!FileIO::existsNoFollow(stored8)) {
      ProbeSupport::line("  SKIP  V7: levy on kirjainkoosta riippuva");
      return;
    }
    touch(disk8 + "/a.wav");
    auto s = stores("s8", {{"SHOW", stored8, std::nullopt}});
    ProbeSupport::require(s.compositions->set(composition(true, 100, 0), disk8 + "/a.wav"));
    db.insert({row(disk8 + "/a.wav")});
    db.setFavorite(disk8 + "/a.wav", true);
    auto report = std::make_shared<std::optional<std::vector<std::string>>>();
    auto result = ProjectRename::performAtOnce(stored8, "Show 2", s.with(db, nullptr),
                                               [report](std::vector<std::string> warnings) { *report = warnings; });
    waitFor([&] { return report->has_value(); }, 5);
    // The report covers the rename; this also waits out the library's queue before the rows are
    // read and s goes away.
    settle();
    const auto* outcome = outcomeOf(result);
    check(outcome && outcome->newPath == new8 && pathsOf(*s.projects) == std::vector<std::string>{new8},
          "V7: uusi polku rakentuu levyn kirjoitusasusta, projekti uudella polulla");
    check(favoriteRow(new8 + "/a.wav") && !hasRow(disk8 + "/a.wav") &&
              s.compositions->composition(new8 + "/a.wav").has_value(),
          "V7: rivi, suosikki ja kompositio seuraavat vaikka seurattu asu oli SHOW (ei haamuja)");
  }
};

}  // namespace

void reviewSection(const std::string& root, LibraryDatabase& db, const Check& check) { Review(root, db, check).run(); }

}  // namespace ProjectRenameProbe
