/*
 * Builds sessions, settings files and templates in a temporary folder, damages or removes parts of
 * them, and checks what the restore code makes of the result. run() makes the folder and a Run,
 * whose root, check counter and list of database files are shared by three sections called in
 * order. Session data goes in a circle: a saved session is loaded, turned into a
 * SessionRestorePlan, applied to a LibraryDatabase and a ProjectList, and read back by snapshot()
 * for the next save. Section A has to finish before B and C are tried, and clean-up comes after
 * all of them. The checks compare exact paths, counts and bytes, so changing a fixture usually
 * means changing the numbers expected further down.
 */
#include "probes/SessionStateProbe.h"

#include "library/LibraryDatabase.h"
#include "library/LibraryScanner.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/JsonDecode.h"
#include "platform/queues/MainQueue.h"
#include "platform/queues/TimeStamp.h"
#include "probes/support/ProbeChecks.h"
#include "probes/support/ProbeSupport.h"
#include "sessions/DefaultSessionPlan.h"
#include "sessions/OfflineRecheck.h"
#include "sessions/SessionRestorePlan.h"
#include "sessions/SessionStore.h"
#include "state/SettingsStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>

using nlohmann::json;
using ProbeSupport::line;

namespace SessionStateProbe {
namespace {

using Kind = RootPolicy::Status::Kind;

// The project list as the application keeps it in "projects.json".
struct ProjectList {
  std::string file;
  std::vector<Session::Project> projects;

  // Goes through a Session so that projects are encoded exactly as in a session file, then keeps
  // just the "projects" array. The file therefore holds a bare array, which decode() wraps again.
  void save() const {
    Session holder;
    holder.projects = projects;
    ProbeSupport::require(FileIO::writeJsonAtomically(file, json::parse(*holder.encoded())["projects"]));
  }
  // The project and those nested in it.
  void removeProject(const std::string& path) {
    // Nesting is judged by path, not by parentPath: removing ".../Show Project" also takes
    // ".../Show Project/Act 1".
    std::erase_if(projects,
                  [&](const Session::Project& p) { return p.path == path || Paths::hasPrefixFolder(p.path, path); });
    save();
  }
  // A missing file, broken JSON, a value that is not an array and a bad field all give an empty
  // list. A caller that must tell damage from "no projects" has to check for emptiness itself, as
  // section C does.
  static std::vector<Session::Project> decode(const std::optional<std::string>& bytes) {
    if (!bytes) return {};
    auto value = JsonDecode::parse(*bytes);
    if (!value || !value->is_array()) return {};
    try {
      // The bare array is put back under "projects" so that Session's own decoder does the field
      // checks.
      return Session::fromJson(json{{"projects", *value}}).projects;
    } catch (const JsonDecode::DecodeError&) {
      return {};
    }
  }
};

// With wav set, the folder also gets "a.wav" of 64 zero bytes. It has no valid header, but it is
// enough for the scan in section A, which expects to count one file.
void makeDir(const std::string& folder, bool wav) {
  ProbeSupport::require(FileIO::createDirectories(folder));
  if (wav) ProbeSupport::require(FileIO::writeAtomically(Paths::join(folder, "a.wav"), std::string(64, '\0')));
}

// The session a save would write now: folders from the database, projects from the list. Whatever
// applyPlan() failed to put in either place would be missing here, which is how the checks notice
// a lost entry.
Session snapshot(LibraryDatabase& database, const ProjectList& list) {
  Session s;
  for (const auto& folder : database.folders()) s.folders.push_back({folder.name, folder.path});
  s.projects = list.projects;
  return s;
}

// The predicate marks folders that belong to an online source. Here it says no to every path, so a
// missing folder is judged by the disk alone; the online case in section A passes its own
// predicate.
SessionRestorePlan planOf(const Session& s) {
  return SessionRestorePlan::make(s, [](const std::string&) { return false; });
}

// As opening does: the library takes the folders, and the project list becomes the plan's.
void applyPlan(const SessionRestorePlan& plan, LibraryDatabase& database, std::vector<Session::Project>& projects) {
  // apply() reports through a callback, so the main queue is run until the answer arrives or the
  // limit of 60 is reached. Callers read the database straight afterwards and rely on this wait.
  bool answered = false;
  plan.apply(database, [&](bool) { answered = true; });
  MainQueue::runUntil([&] { return answered; }, 60);
  projects = plan.projects;
}

// Folders and projects together. For the fixture of section A that is 1 folder + 2 projects = 3.
size_t offlineCount(const SessionRestorePlan& plan) {
  return plan.offlineFolderPaths.size() + plan.offlineProjectPaths.size();
}

// Keeps the order of the input, so comparing the result with a vector checks order and duplicates
// as well as content.
std::vector<std::string> pathsOf(const std::vector<Session::Folder>& folders) {
  std::vector<std::string> paths;
  for (const auto& f : folders) paths.push_back(f.path);
  return paths;
}
std::vector<std::string> pathsOf(const std::vector<Session::Project>& projects) {
  std::vector<std::string> paths;
  for (const auto& p : projects) paths.push_back(p.path);
  return paths;
}

// State shared by the three sections. Each section works in its own subfolder of root (A, B or C),
// so their files cannot collide.
struct Run {
  std::string root;
  ProbeChecks checks{ProbeChecks::Shape::state};
  // Paths outlive the databases: the sections hold their databases in local variables, which are
  // gone by the time run() deletes these files.
  std::vector<std::string> databaseFiles;

  void check(bool ok, const std::string& text) { checks.check(ok, text); }
  std::unique_ptr<LibraryDatabase> temporaryDatabase() {
    auto database = LibraryDatabase::temporary();
    databaseFiles.push_back(database->fileURL());
    return database;
  }

  // False means that the fixture session could not be saved or loaded, and run() then stops with
  // status 2. Failed checks do not make it false; they are counted in checks.
  bool missingVolume();
  void settingsDamage();
  void defaultSession();
};

// --- A: missing disk or folder in a session

bool Run::missingVolume() {
  line("A: puuttuva levy / kansio sessiossa");
  const std::string A = Paths::join(root, "A");
  const std::string present = Paths::join(A, "Library/Present");
  const std::string projectOne = Paths::join(A, "Library/Project One");
  // Nothing creates "NOT-MOUNTED" until the disk is "attached" further down, so paths below it
  // behave like those of an absent volume.
  const std::string sounds = Paths::join(A, "NOT-MOUNTED/Sounds");
  const std::string showProject = Paths::join(A, "NOT-MOUNTED/Show Project");
  const std::string act1 = showProject + "/Act 1";
  // Exists, but as a regular file. It must be rejected, not kept as offline, since waiting for a
  // disk would not turn it into a folder.
  const std::string notADir = Paths::join(A, "not-a-dir.txt");
  makeDir(present, true);
  makeDir(projectOne, false);
  ProbeSupport::require(FileIO::writeAtomically(notADir, "x"));
  // Path and label of roots that must be refused outright. Were one of them taken for offline, it
  // would stay in the session and be picked up by a later recheck.
  const std::pair<std::string, std::string> unsafe[] = {{"/", "root"},
                                                        {"/Volumes", "/Volumes"},
                                                        {Folders::home(), "home"},
                                                        {Folders::home() + "/Library", "~/Library"},
                                                        {"relative/Sounds", "relative path"},
                                                        {notADir, "existing file"}};
  Session session;
  session.folders = {{"Present", present}, {"Offline Sounds", sounds}};
  // Adds Bad0 to Bad5, so the session names 8 folders: 1 present, 1 missing and 6 to be refused.
  // The plan should keep 2 of them.
  for (size_t i = 0; i < std::size(unsafe); ++i)
    session.folders.push_back({"Bad" + std::to_string(i), unsafe[i].first});
  // "Offline Child" carries its parent's path as third field; the save rounds below check that
  // this link survives while both are offline.
  session.projects = {{"Project One", projectOne, std::nullopt},
                      {"Show Project", showProject, std::nullopt},
                      {"Offline Child", act1, showProject}};
  const std::string show = Paths::join(A, "Show.tambrelix");
  if (auto failure = SessionStore::save(session, show, false)) {
    line("sessio ei tallentunut: " + *failure);
    return false;
  }
  // A control on the fixture: a filter that keeps usable roots alone has to drop the missing
  // folder. If it did not, the folder would exist after all and the offline checks below would
  // prove nothing.
  bool oldFilterKept = false;
  for (const auto& folder : session.folders)
    if (folder.path == sounds && RootPolicy::status(folder.path).kind == Kind::usable) oldFilterKept = true;
  check(!oldFilterKept, "KONTROLLI vanha suodatin: puuttuva kansio pudotettiin (siksi hukkui) - nyt korjattu");

  auto D = temporaryDatabase();
  ProjectList P{Paths::join(A, "projects.json"), {}};
  auto loaded = Session::load(show);
  if (!loaded) {
    line("sessio ei latautunut");
    return false;
  }
  // Made while the disk is missing and kept, because it is applied a second time after the disk
  // has come and gone.
  const SessionRestorePlan plan0 = planOf(*loaded);
  check(plan0.offlineFolderPaths == std::set<std::string>{sounds}, "puuttuva kansio on offline-kirjaus");
  check(std::any_of(plan0.folders.begin(), plan0.folders.end(),
                    [&](const auto& f) { return f.path == sounds && f.name == "Offline Sounds"; }),
        "offline-kirjaus sailyttaa nimen ja polun");
  check(pathsOf(plan0.availableFolders()) == std::vector<std::string>{present},
        "vain olemassa oleva kansio skannataan/sallitaan");
  check(plan0.offlineProjectPaths == std::set<std::string>{showProject, act1},
        "puuttuvan levyn projektit (myos alikansio) ovat offline");
  check(pathsOf(plan0.availableProjects()) == std::vector<std::string>{projectOne},
        "olemassa oleva projekti on normaali");
  // Both halves are needed: the root must be reported in rejected and must also be absent from
  // folders, or it would reach the library in spite of the report.
  for (const auto& unsafeRoot : unsafe) {
    const std::string& path = unsafeRoot.first;
    bool rejected =
        std::any_of(plan0.rejected.begin(), plan0.rejected.end(), [&](const auto& r) { return r.path == path; });
    bool kept = std::any_of(plan0.folders.begin(), plan0.folders.end(), [&](const auto& f) { return f.path == path; });
    check(rejected && !kept, "tietoturva/muotosyy ei jaa odottamaan: " + unsafeRoot.second);
  }
  check(offlineCount(plan0) == 3, "offline-kirjauksia tasan 3 (kansio + 2 projektia)");
  applyPlan(plan0, *D, P.projects);
  P.save();
  std::set<std::string> dbPaths;
  for (const auto& f : D->folders()) dbPaths.insert(f.path);
  // The offline folder has to be in the database too. snapshot() reads folders from there, so
  // leaving it out would drop it from the session at the next save.
  check(dbPaths == std::set<std::string>{present, sounds}, "kirjastossa: olemassa oleva + offline, ei hylattyja");
  check(P.projects.size() == 3, "projektivarastossa kaikki 3 (myos offline)");

  // Starts as plan0 so that the recheck below still has a set of offline paths if the first round
  // cannot be loaded and the loop breaks.
  SessionRestorePlan lastPlan = plan0;
  std::string lastRound;
  // Two rounds, because the second saves what the first one restored: an entry, name or parent
  // lost in a round trip shows up in the next plan.
  for (int n = 1; n <= 2; ++n) {
    const std::string round = "kierros " + std::to_string(n);
    lastRound = Paths::join(A, "round" + std::to_string(n) + ".tambrelix");
    ProbeSupport::require(SessionStore::save(snapshot(*D, P), lastRound, false));
    auto again = Session::load(lastRound);
    if (!again) {
      check(false, round + ": ei latautunut");
      break;
    }
    lastPlan = planOf(*again);
    auto folder =
        std::find_if(lastPlan.folders.begin(), lastPlan.folders.end(), [&](const auto& f) { return f.path == sounds; });
    check(folder != lastPlan.folders.end() && folder->name == "Offline Sounds",
          round + ": offline-kansio tallennuksessa muuttumattomana");
    check(std::any_of(lastPlan.projects.begin(), lastPlan.projects.end(),
                      [&](const auto& p) { return p.path == act1 && p.parentPath == showProject; }),
          round + ": offline-projekti + parentPath tallennuksessa");
    check(offlineCount(lastPlan) == 3, round + ": edelleen 3 offline-kirjausta");
    applyPlan(lastPlan, *D, P.projects);
    P.save();
  }
  std::set<std::string> offline = lastPlan.offlineFolderPaths;
  offline.insert(lastPlan.offlineProjectPaths.begin(), lastPlan.offlineProjectPaths.end());
  // Asked before the folders exist, so that the positive answer below cannot come from a recheck
  // that simply returns its whole input.
  check(OfflineRecheck::nowAvailable(offline).empty(), "ennen liittamista mikaan ei ole palannut");
  // Creating the folders plays the part of mounting the disk. The file in sounds is the one the
  // scan counts.
  makeDir(sounds, true);
  makeDir(showProject, false);
  makeDir(act1, false);
  auto back = OfflineRecheck::nowAvailable(offline);
  // Compared as sets, since the order in which returned paths are listed does not matter here.
  check(std::set<std::string>(back.begin(), back.end()) == std::set<std::string>{sounds, showProject, act1},
        "liittamisen jalkeen kaikki kolme havaitaan palanneiksi");
  LibraryScanner::scanFilesystem(sounds, "Offline Sounds", *D, 2000);
  auto counts = D->folderCounts();
  // Counts are keyed by the folder's name, not its path. count() comes first so that a missing
  // name fails the check without operator[] adding a zero entry.
  check(counts.count("Offline Sounds") && counts["Offline Sounds"] == 1,
        "palannut kansio skannataan normaalilla polulla (1 tiedosto)");
  // The same file gave 3 offline entries while the folders were missing and must give 0 now: being
  // offline is worked out from the disk when the plan is made, not read from the session.
  if (auto reread = Session::load(lastRound)) {
    auto plan = planOf(*reread);
    check(offlineCount(plan) == 0 && plan.availableFolders().size() == 2 && plan.availableProjects().size() == 3,
          "seuraavassa kaynnistyksessa levy on mukana normaalina (0 offline, 2 kansiota, 3 projektia)");
  }
  // Applies the plan from before mounting, then removes the folders again. Removing showProject
  // takes Act 1 with it, so all three paths are missing once more.
  applyPlan(plan0, *D, P.projects);
  P.save();
  ProbeSupport::require(FileIO::removeTree(sounds));
  ProbeSupport::require(FileIO::removeTree(showProject));
  check(planOf(snapshot(*D, P)).offlineFolderPaths.count(sounds) == 1, "levy irti uudelleen: kirjaus offline taas");

  // Removal by the user must also work for entries that are offline; otherwise keeping missing
  // folders would make them impossible to get rid of.
  D->removeFolder(sounds);
  P.removeProject(showProject);
  const Session S = snapshot(*D, P);
  check(std::none_of(S.folders.begin(), S.folders.end(), [&](const auto& f) { return f.path == sounds; }),
        "poistettu offline-kansio ei palaa sessioon");
  // rfind(showProject, 0) == 0 is a "starts with" test, so it catches the nested Act 1 as well as
  // the project itself.
  check(std::none_of(S.projects.begin(), S.projects.end(),
                     [&](const auto& p) { return p.path.rfind(showProject, 0) == 0; }),
        "poistettu offline-projekti + alikansio eivat palaa sessioon");
  check(std::any_of(S.folders.begin(), S.folders.end(), [&](const auto& f) { return f.path == present; }) &&
            std::any_of(S.projects.begin(), S.projects.end(), [&](const auto& p) { return p.path == projectOne; }),
        "muut kirjaukset pysyvat");

  // This folder is never created, so with planOf() it would count as offline. The predicate alone
  // keeps it out of the plan.
  const std::string commons = Paths::join(A, "online/Commons");
  Session online;
  online.folders = {{"Wikimedia Commons", commons}};
  auto onlinePlan = SessionRestorePlan::make(online, [&](const std::string& p) { return p == commons; });
  check(onlinePlan.folders.empty() && offlineCount(onlinePlan) == 0,
        "verkkolahteen tuontikansio ei jaa offline-kirjaukseksi");

  // Here the offline set is derived from what the library and project list hold, with no plan
  // involved. "/" and the relative path are added directly to the database, so offlineAmong() has
  // to leave them out by itself.
  auto D2 = temporaryDatabase();
  ProjectList P2{Paths::join(A, "projects-seed.json"), {}};
  D2->addFolder("Present", present);
  D2->addFolder("Offline Sounds", sounds);
  D2->addFolder("Root", "/");
  D2->addFolder("Rel", "relative/Sounds");
  P2.projects = {{"Project One", projectOne, std::nullopt}, {"Show Project", showProject, std::nullopt}};
  P2.save();
  std::vector<std::string> folderPaths;
  for (const auto& f : D2->folders()) folderPaths.push_back(f.path);
  // Of the four folders, "Present" exists, "/" and "relative/Sounds" are refused for other
  // reasons, and sounds was deleted above: one path should remain.
  auto folderOffline = OfflineRecheck::offlineAmong(folderPaths);
  auto projectOffline = OfflineRecheck::offlineAmong(pathsOf(P2.projects));
  const std::set<std::string> folderSet(folderOffline.begin(), folderOffline.end());
  check(folderSet == std::set<std::string>{sounds},
        "tilasta johdettu offline-joukko: vain puuttuva kansio (ei olemassa olevaa, ei tietoturvasyysta hylattya)");
  check(std::set<std::string>(projectOffline.begin(), projectOffline.end()) == std::set<std::string>{showProject},
        "tilasta johdettu offline-joukko: vain puuttuvan levyn projekti");
  makeDir(sounds, true);
  check(OfflineRecheck::nowAvailable(folderSet) == std::vector<std::string>{sounds},
        "tilasta johdettu offline-kirjaus palaa kun hakemisto ilmestyy (mount-tarkistus havaitsee)");
  ProbeSupport::require(FileIO::removeTree(sounds));
  return true;
}

// --- B: settings file damage and recovery from the settings backup

void writePlain(const std::string& file, const std::string& bytes) {
  // Puts the given bytes in place directly, as damage would. Empty bytes leave an existing file of
  // length 0, which the store must tell apart from no file at all: unreadable against noFile.
  FileIO::removeFile(file).ignore("there may be no file yet");
  if (FILE* out = std::fopen(file.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
}

bool decodes(const std::optional<std::string>& bytes) { return bytes && SettingsStore::decode(*bytes); }

// Starts from no file and no backup, then saves once, which leaves a valid settings file and its
// ".bak". The theme and start-up values differ from the defaults "dark" and "picker", so
// settingsOK() can tell restored settings from a fall-back to defaults.
std::unique_ptr<SettingsStore> goodStore(const std::string& name, const std::string& folder) {
  const std::string file = Paths::join(folder, name + ".json");
  FileIO::removeFile(file).ignore("there may be no file yet");
  FileIO::removeFile(file + ".bak").ignore("there may be no backup yet");
  auto store = std::make_unique<SettingsStore>(file);
  AppSettings settings = store->settings();
  settings.theme = "light";
  settings.sortBy = "duration";
  settings.startupBehavior = "default";
  settings.templateSessionPath = Paths::join(folder, "template.tambrelix");
  settings.recentSessionPaths = {"/a.tambrelix", "/b.tambrelix"};
  ProbeSupport::require(store->update(settings));
  return store;
}

// The template path is compared by its ending, as the folder is not known here. The length test
// must come first: with a shorter path the unsigned subtraction would wrap round and compare()
// would throw.
bool settingsOK(const AppSettings& s) {
  const std::string end = "template.tambrelix";
  return s.theme == "light" && s.sortBy == "duration" && s.startupBehavior == "default" &&
         s.recentSessionPaths == std::vector<std::string>{"/a.tambrelix", "/b.tambrelix"} && s.templateSessionPath &&
         s.templateSessionPath->size() >= end.size() &&
         s.templateSessionPath->compare(s.templateSessionPath->size() - end.size(), end.size(), end) == 0;
}

// The two outcomes in which a file was there but could not be used. A first start (noFile) and a
// good load (ok) do not count as damage.
bool wasDamaged(SettingsStore::LoadOutcome outcome) {
  return outcome == SettingsStore::LoadOutcome::restoredFromBackup || outcome == SettingsStore::LoadOutcome::unreadable;
}

void Run::settingsDamage() {
  using Outcome = SettingsStore::LoadOutcome;
  line("B: settings.json-vaurio ja .bak-palautus");
  const std::string B = Paths::join(root, "B");
  ProbeSupport::require(FileIO::createDirectories(B));
  auto G = goodStore("good", B);
  // The outcome belongs to the load at construction; the save made since in goodStore() must not
  // change it.
  check(G->loadOutcome() == Outcome::noFile, "ensikaynnistys: ei tiedostoa -> .noFile, ei ilmoitusta");
  check(FileIO::exists(G->backupPath()) && decodes(FileIO::read(G->backupPath())),
        "onnistuneen tallennuksen jalkeen settings.json.bak on olemassa ja lukukelpoinen");

  const std::string throttle = Paths::join(B, "throttle.json");
  FileIO::removeFile(throttle).ignore("there may be no file yet");
  FileIO::removeFile(throttle + ".bak").ignore("there may be no backup yet");
  Clock::Date fake = TimeStamp::fromSecondsSince1970(1800000000);
  // The clock is captured by reference, so adding to fake moves the store's time. fake is declared
  // before T and therefore outlives it.
  SettingsStore T(throttle, [&fake] { return fake; });
  // Reads the backup from disk each time. A missing or undecodable backup gives "", which matches
  // none of the values expected below.
  auto sortInBackup = [&] {
    auto backup = FileIO::read(T.backupPath());
    auto settings = backup ? SettingsStore::decode(*backup) : std::nullopt;
    return settings ? settings->sortBy : std::string();
  };
  auto setSort = [&](const char* sortBy) {
    AppSettings settings = T.settings();
    settings.sortBy = sortBy;
    ProbeSupport::require(T.update(settings));
  };
  // Both changes happen at the same fake instant. The first makes the backup ("duration"); the
  // second falls within the throttle and reaches the settings file but not the backup.
  setSort("duration");
  setSort("size");
  check(sortInBackup() == "duration", "kuristus: heti toinen muutos ei ylikirjoita .bak:ia");
  T.flushBackup();
  check(sortInBackup() == "size", "kuristus: flushBackup kirjoittaa viimeisimman sisallon");
  // The fake clock has not moved since the flush, so this is 6 seconds after the last backup as
  // well, and the next change must be copied without a flush.
  fake += std::chrono::seconds(6);
  setSort("name");
  check(sortInBackup() == "name", "kuristusajan jalkeen .bak paivittyy heti");

  // The index of a row selects the case in the switch below, so the order of both must stay the
  // same. keepsCopy is false for the empty file because it has no bytes worth keeping.
  const struct {
    const char* label;
    bool keepsCopy;
  } rows[] = {{"0 B", false},
              {"roskaa", true},
              {"katkaistu JSON", true},
              {"vaarantyyppinen kentta", true},
              {"pelkka taulukko", true}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    const std::string name = "damaged" + std::to_string(i);
    // The returned store is dropped at once; what counts is the pair of files it leaves, with no
    // store open while the file is damaged.
    goodStore(name, B);
    const std::string file = Paths::join(B, name + ".json");
    const auto bakBefore = FileIO::read(file + ".bak");
    switch (i) {
      case 0:
        writePlain(file, "");
        break;
      case 1:
        // The length is given explicitly because a string built from the bare literal would end at
        // its first zero byte.
        writePlain(file, std::string("\x00\x01", 2) + "garbage {{{ not json");
        break;
      case 2:
        if (auto bytes = FileIO::read(file)) writePlain(file, bytes->substr(0, bytes->size() / 2));
        break;
      case 3:
        // Valid JSON with wrong field types, so the failure has to come from decoding the fields
        // and not from the parser.
        writePlain(file, R"({"autoPlay": "yes", "theme": 5})");
        break;
      default:
        writePlain(file, "[1,2,3]");
    }
    // Must be read before the store is built: its constructor repairs the file, and the damaged
    // bytes would be gone.
    const auto damaged = FileIO::read(file);
    SettingsStore S(file);
    const std::string label = rows[i].label;
    check(S.loadOutcome() == Outcome::restoredFromBackup, label + ": palautus .bak:sta");
    check(settingsOK(S.settings()), label + ": arvot palautuivat (theme/sort/startup/recents/templateSessionPath)");
    // Taking the notice clears it. The first result is stored so that the next line can ask a
    // second time and expect nothing.
    const bool first = S.takePendingNotice().has_value();
    check(first && !S.takePendingNotice(), label + ": ilmoitus asetettu ja kertakayttoinen");
    check(decodes(FileIO::read(file)), label + ": settings.json korjattu lukukelpoiseksi");
    // Recovery must leave the backup alone, as it is the one good copy until the settings file has
    // been repaired.
    check(FileIO::read(S.backupPath()) == bakBefore, label + ": .bak sailyi muuttumattomana");
    if (rows[i].keepsCopy) {
      check(FileIO::read(S.unreadableCopyPath()) == damaged,
            label + ": rikkinainen tiedosto talteen settings.json.bak-unreadable");
    } else {
      check(!FileIO::exists(S.unreadableCopyPath()), label + ": tyhjasta ei tehda -unreadable-kopiota");
    }
    check(wasDamaged(S.loadOutcome()), label + ": wasDamaged");
  }

  // No store has run on this name, so there is no ".bak" to fall back on.
  const std::string nobak = Paths::join(B, "nobak.json");
  writePlain(nobak, "");
  SettingsStore N(nobak);
  check(N.loadOutcome() == Outcome::unreadable && N.takePendingNotice().has_value(),
        "0 B ilman .bak:ia: .unreadable + ilmoitus");
  check(N.settings().theme == "dark" && N.settings().startupBehavior == "picker", "0 B ilman .bak:ia: oletusasetukset");
  // Merely loading must leave the file at 0 bytes and create no backup; otherwise defaults would
  // look like settings the user had saved.
  const auto nobakBytes = FileIO::read(nobak);
  check(nobakBytes && nobakBytes->empty() && !FileIO::exists(N.backupPath()),
        "0 B ilman .bak:ia: mitaan ei kirjoiteta ennen ensimmaista tallennusta");
  const std::string garbage = Paths::join(B, "nobak-garbage.json");
  writePlain(garbage, "not json at all");
  SettingsStore GB(garbage);
  check(GB.loadOutcome() == Outcome::unreadable && FileIO::read(GB.unreadableCopyPath()) == "not json at all",
        "roska ilman .bak:ia: rikkinainen sailyy talteen ennen kuin mikaan ehtii korvata sen");
  // An unknown key and absent fields are not damage: the outcome is ok, the given values are used
  // and no notice is raised.
  const std::string legacy = Paths::join(B, "legacy.json");
  writePlain(legacy, R"({"theme":"light","autoPlay":false,"obsoleteKey":{"x":1}})");
  SettingsStore L(legacy);
  check(L.loadOutcome() == Outcome::ok && L.settings().theme == "light" && !L.settings().autoPlay &&
            !L.takePendingNotice(),
        "vanha minimaalinen settings.json (tuntematon avain) latautuu .ok");
  check(FileIO::exists(L.backupPath()), "terve vanha tiedosto saa .bak:in ensimmaisella latauksella");

  // The user's own settings, read through a copy; the file itself is never written.
  auto own = FileIO::read(Paths::join(Folders::supportFolder(), "settings.json"));
  // Without such a file there is nothing to test, so the section ends here without counting a
  // failure.
  if (!own) {
    line("  (oikeaa settings.json:ia ei luettavissa - ohitettu)");
    return;
  }
  // A store may write a backup or a repair beside the file it opens, which is why it is given this
  // copy and never the original path.
  const std::string copy = Paths::join(B, "real-copy.json");
  ProbeSupport::require(FileIO::writeAtomically(copy, *own));
  SettingsStore R(copy);
  check(R.loadOutcome() == Outcome::ok, "kayttajan oikea settings.json (kopiona) purkautuu edelleen .ok");
}

// --- C: the Default Session template and session backups

std::vector<std::string> namesWhere(const std::string& folder, const std::function<bool(const std::string&)>& keep) {
  // A folder that cannot be listed gives no names. Sorting makes the result independent of the
  // order in which the file system lists them.
  std::vector<std::string> names;
  for (const auto& name : FileIO::list(folder).value_or(std::vector<std::string>{}))
    if (keep(name)) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// A model of a decision that ignores damaged settings, used as a control. With no configured path
// and an existing template it answers "OVERWRITE-existing-with-empty", the outcome that
// DefaultSessionPlan has to avoid.
std::string oldDefaultBranch(const std::optional<std::string>& configured, bool exists) {
  if (configured && FileIO::exists(*configured)) return "load";
  return exists ? "OVERWRITE-existing-with-empty" : "create";
}

void Run::defaultSession() {
  using K = DefaultSessionPlan::Kind;
  line("C: Default Session ei ylikirjoita olemassa olevaa templatea");
  const std::string C = Paths::join(root, "C");
  ProbeSupport::require(FileIO::createDirectories(C));
  const std::string templateFile = Paths::join(C, "template.tambrelix");
  const std::string sounds = Paths::join(C, "Sounds");
  const std::string proj = Paths::join(C, "Proj");
  const std::string nowhere = Paths::join(C, "nowhere/template.tambrelix");
  const std::string brokenFolder = Paths::join(C, "broken");
  const std::string broken = Paths::join(brokenFolder, "template.tambrelix");
  const std::string other = Paths::join(C, "Show.tambrelix");
  const std::string bk = Paths::join(C, "bk");
  makeDir(sounds, true);
  makeDir(proj, false);
  Session sessionC;
  // "SSD/Sounds" is never created, so the template contains one offline folder that must survive
  // loading and autosave.
  sessionC.folders = {{"Sounds", sounds}, {"Gone SSD", Paths::join(C, "SSD/Sounds")}};
  sessionC.projects = {{"Proj", proj, std::nullopt}};
  ProbeSupport::require(SessionStore::save(sessionC, templateFile, false));
  const auto templateBytes = FileIO::read(templateFile);
  ProjectList PC{Paths::join(C, "projects.json"), sessionC.projects};
  PC.save();
  const auto projectsBytes = FileIO::read(PC.file);

  const std::string settingsFile = Paths::join(C, "settings.json");
  // An empty settings file without a backup loses the template path while the template itself is
  // still on disk.
  ProbeSupport::require(FileIO::writeAtomically(settingsFile, ""));
  SettingsStore SC(settingsFile);
  const bool damaged = SC.loadOutcome() == SettingsStore::LoadOutcome::unreadable;
  check(damaged && !SC.settings().templateSessionPath,
        "toisto: settings 0 B -> templateSessionPath nil, vaurio havaittu");
  // The default path is used because the setting is empty. The last field of the expected plan,
  // true, says that the setting needs to be put right; it is false below where the setting already
  // names the template.
  const auto decision = DefaultSessionPlan::make(SC.settings().templateSessionPath, templateFile, damaged);
  check(decision == DefaultSessionPlan{K::load, templateFile, true},
        "toisto: paatos = LADATAAN olemassa oleva template (ei luoda tyhjaa)");
  check(oldDefaultBranch(SC.settings().templateSessionPath, true) == "OVERWRITE-existing-with-empty",
        "KONTROLLI vanha logiikka: olisi kirjoittanut tyhjan templaten olemassa olevan paalle");

  // Forgets which files have been backed up in this run, as a fresh start would. Without it an
  // earlier backup could suppress the one expected from the autosave below.
  SessionStore::resetBackupsForProbe();
  auto DC = temporaryDatabase();
  if (decision.kind == K::load) {
    if (auto loaded = Session::load(decision.path)) {
      applyPlan(planOf(*loaded), *DC, PC.projects);
      PC.save();
    }
  }
  check(FileIO::read(templateFile) == templateBytes, "lataus ei muuta template.tambrelix:ia");
  check(pathsOf(PC.projects) == std::vector<std::string>{proj}, "projektit tallessa lataamisen jalkeen");

  // Saved with true, as an autosave: the previous template is copied before it is replaced, so the
  // copy must equal templateBytes.
  ProbeSupport::require(SessionStore::save(snapshot(*DC, PC), templateFile, true));
  auto saved = Session::load(templateFile);
  check(
      saved && saved->folders.size() == 2 && saved->projects.size() == 1 &&
          std::any_of(saved->folders.begin(), saved->folders.end(), [](const auto& f) { return f.name == "Gone SSD"; }),
      "autosave: template sisaltaa edelleen kaikki kansiot (myos offline-SSD) ja projektin");
  auto readableCopies = [&] {
    return namesWhere(C, [](const std::string& name) {
      return startsWith(name, "template.tambrelix.bak-") && name.find("unreadable") == std::string::npos;
    });
  };
  auto copies = readableCopies();
  check(copies.size() == 1 && FileIO::read(Paths::join(C, copies[0])) == templateBytes,
        "autosave: ennen korvaamista otettiin tavutarkka kopio (template.tambrelix.bak-<aika>)");
  ProbeSupport::require(SessionStore::save(snapshot(*DC, PC), templateFile, true));
  check(readableCopies().size() == 1,
        "toinen autosave samassa ajossa ei tee uutta kopiota (5 s kierto ei ajaisi 3 kopiota ulos)");
  auto names = [](const std::vector<Session::Project>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.name);
    return out;
  };
  // Compares paths and names in order. The test for emptiness is needed because decode() returns
  // an empty list for a damaged file too, and two failures would otherwise look equal.
  const auto projectsNow = ProjectList::decode(FileIO::read(PC.file));
  const auto projectsThen = ProjectList::decode(projectsBytes);
  check(!projectsNow.empty() && pathsOf(projectsNow) == pathsOf(projectsThen) &&
            names(projectsNow) == names(projectsThen),
        "projects.json sisalto muuttumaton koko toiston ajan (projekti tallessa)");

  check(DefaultSessionPlan::make(templateFile, templateFile, false) == DefaultSessionPlan{K::load, templateFile, false},
        "asetus ja tiedosto kunnossa: ladataan, ei korjata asetusta");
  // The same missing template leads to two decisions. With healthy settings it is a first use and
  // an empty one is created; with damaged settings the current workspace is captured, so that
  // existing work is not swept away.
  check(DefaultSessionPlan::make(std::nullopt, nowhere, false) == DefaultSessionPlan{K::createEmpty, nowhere, false},
        "ei templatea, asetukset kunnossa: tyhja luodaan (ensikaytto)");
  check(
      DefaultSessionPlan::make(std::nullopt, nowhere, true) == DefaultSessionPlan{K::captureWorkspace, nowhere, false},
      "ei templatea, asetukset vaurioituneet: nykytila otetaan talteen (ei newSession-pyyhkaisya)");
  ProbeSupport::require(FileIO::createDirectories(brokenFolder));
  ProbeSupport::require(FileIO::writeAtomically(broken, "{\"folders\": [ {\"name\": 5"));
  check(DefaultSessionPlan::make(broken, broken, false) == DefaultSessionPlan{K::undecodable, broken, false},
        "lukukelvoton template: ei ladata eika ylikirjoiteta sokkona");

  SessionStore::resetBackupsForProbe();
  const auto brokenBytes = FileIO::read(broken);
  double clock = 1800000000;
  int made = 0;
  // Resetting on each pass lets every call make a copy, and the 60-second steps give each its own
  // time stamp. Five are made and the three newest should remain.
  for (int i = 0; i < 5; ++i) {
    SessionStore::resetBackupsForProbe();
    if (SessionStore::backupBeforeReplace(broken, std::nullopt, TimeStamp::fromSecondsSince1970(clock))) ++made;
    clock += 60;
  }
  auto unreadable = [&] {
    return namesWhere(brokenFolder,
                      [](const std::string& name) { return startsWith(name, "template.tambrelix.bak-unreadable-"); });
  };
  const auto unreadableCopies = unreadable();
  check(made == 5 && unreadableCopies.size() == 3, "lukukelvottomia kopioita sailytetaan 3 uusinta (5 tehty, " +
                                                       std::to_string(unreadableCopies.size()) + " jai)");
  check(std::all_of(
            unreadableCopies.begin(), unreadableCopies.end(),
            [&](const std::string& name) { return FileIO::read(Paths::join(brokenFolder, name)) == brokenBytes; }),
        "-unreadable-kopiot ovat tavutarkkoja");
  check(FileIO::read(broken) == brokenBytes, "alkuperainen lukukelvoton tiedosto koskematon (kopiointi ei korvaa)");
  // A valid session now replaces the broken file, so the copies made next are of the readable
  // kind.
  ProbeSupport::require(SessionStore::save(sessionC, broken, false));
  // The clock runs on from 1800000300, so no stamp is reused. Four readable copies should be cut
  // to three without using up the places of the three unreadable ones.
  for (int i = 0; i < 4; ++i) {
    SessionStore::resetBackupsForProbe();
    SessionStore::backupBeforeReplace(broken, std::nullopt, TimeStamp::fromSecondsSince1970(clock));
    clock += 60;
  }
  // The stamp starts with the year, 2027 for this clock, so "bak-2" matches the readable copies
  // and not "bak-unreadable-".
  const auto readable =
      namesWhere(brokenFolder, [](const std::string& name) { return startsWith(name, "template.tambrelix.bak-2"); });
  check(unreadable().size() == 3 && readable.size() == 3,
        "luettavat ja lukukelvottomat kopiot kierratetaan erikseen (3 + 3)");

  SessionStore::resetBackupsForProbe();
  ProbeSupport::require(SessionStore::save(sessionC, other, false));
  // With a folder given, the copy goes there and not beside the session. The probe does not create
  // bk, so the call has to.
  auto copy = SessionStore::backupBeforeReplace(other, bk, TimeStamp::fromSecondsSince1970(clock));
  check(copy && FileIO::read(*copy) == FileIO::read(other) && Paths::parent(*copy) == bk,
        "muu sessio: kopio erilliseen kansioon, ei session viereen");
  check(!SessionStore::backupBeforeReplace(Paths::join(C, "missing.tambrelix"), bk, Clock::now()),
        "ei olemassa olevaa tiedostoa: ei kopiota");
}

}  // namespace

// Returns 0 when every check passed, 1 when some failed, and 2 when the folder or the session of
// section A could not be made. In that last case B and C are skipped, but clean-up still runs.
int32_t run() {
  std::string error;
  auto folder = ProbeSupport::fixtureFolder("TAMBRELIX", "session-state-probe", &error);
  if (!folder) {
    line("tilapaiskansiota ei voitu luoda: " + error);
    return 2;
  }
  Run probe;
  probe.root = *folder;
  int32_t status = 2;
  if (probe.missingVolume()) {
    probe.settingsDamage();
    probe.defaultSession();
    const int failed = probe.checks.failed();
    line(failed == 0 ? "KAIKKI OK" : std::to_string(failed) + " EPAONNISTUI");
    status = failed == 0 ? 0 : 1;
  }
  // The sections have returned and closed their databases, so each file can go along with its
  // "-wal" and "-shm" companions.
  for (const auto& file : probe.databaseFiles)
    for (const char* suffix : {"", "-wal", "-shm"})
      FileIO::removeFile(file + suffix).ignore("clean-up; a database leaves -wal and -shm only sometimes");
  FileIO::removeTree(*folder).ignore("clean-up of the probe's temporary files");
  return status;
}

}  // namespace SessionStateProbe
