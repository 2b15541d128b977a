/*
 * Renames one project through the project, composition, mix and library stores together and
 * compares each with what it held before. The steps are methods of one Chain, which owns the
 * stores and the expected paths, and they depend on their order: the fixture comes first, the main
 * rename follows, the refusals need the renamed project, and back() then gives it its old name
 * again. Paths such as rain and newRain are fixed when the fixture is built, so which of them
 * exists depends on how far the run has come. Library moves are queued, so they are settled before
 * rows are read. A fixture project that cannot be created is thrown out to run(), which turns it
 * into a result for the caller.
 */
#include "probes/ProjectRenameProbeChain.h"

#include "compose/CompositionStore.h"
#include "compose/MixStore.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "platform/queues/MainQueue.h"
#include "probes/support/ProbeChecks.h"
#include "probes/support/ProbeSupport.h"
#include "projects/ProjectRename.h"
#include "projects/ProjectStore.h"
#include "projects/SafeCopy.h"
#include "state/AllowedRoots.h"
#include "state/AppSettings.h"
#include "state/SettingsStore.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

namespace ProjectRenameProbeChain {

namespace {

using ProjectRename::Outcome;
using Result = Expected<Outcome>;

// The folder name the fixture gives to library rows of project files. The row of an ordinary
// library folder carries a name of its own, "Lib", and must keep it when its path moves.
const char* const projectsFolder = "//projects//";
// Compared with the failure text as a whole, so it has to match the wording of the refusal
// exactly.
const char* const copyRunning = "Files are still being copied into this project — try again in a moment";

// A fixture project that could not be made ends the run without a verdict.
struct FixtureFailed {};

std::string describe(const Result& result) {
  if (!result) return "Failure(\"" + result.reason() + "\")";
  const auto& outcome = *result;
  std::vector<std::string> moved;
  for (const auto& [from, to] : outcome.moved) moved.push_back("\"" + from + "\" -> \"" + to + "\"");
  return "Outcome(" + outcome.oldPath + " -> " + outcome.newPath + ", name \"" + outcome.name + "\", moved " +
         ProbeChecks::list(moved) + ", warnings " + ProbeChecks::describe(outcome.warnings) + ")";
}

// The modification time is the one buildFixture stores the levels under and libraryChecks asks for
// them with. metadataLoaded starts as true so that its loss in a move would show.
LibraryDatabase::Row libraryRow(const std::string& path, const std::string& folderName = projectsFolder) {
  LibraryDatabase::Row row;
  row.path = path;
  row.name = Paths::lastComponent(path);
  row.folderName = folderName;
  row.format = "WAV";
  row.sizeBytes = 32;
  row.duration = 2.0;
  row.sampleRate = 48000;
  row.bitDepth = 24;
  row.channels = 2;
  row.modifiedAt = 1.7e9;
  row.metadataLoaded = true;
  return row;
}

// Names need not be unique among projects; the first in list order wins, and no match gives no
// value.
std::optional<ProjectFolder> firstNamed(const std::vector<ProjectFolder>& projects, const std::string& name) {
  for (const auto& project : projects)
    if (project.name == name) return project;
  return std::nullopt;
}

// A folder that cannot be read gives an empty list, so a check on its contents fails instead of
// stopping the probe.
std::vector<std::string> sortedNames(const std::string& folder) {
  auto names = FileIO::list(folder).value_or(std::vector<std::string>{});
  std::sort(names.begin(), names.end());
  return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Adds paths relative to the starting folder, a folder before its contents. A symlink is listed
// but not entered, so the walk cannot leave the tree or run in a circle.
void listTree(const std::string& folder, const std::string& relative, std::vector<std::string>& out) {
  for (const auto& name : FileIO::list(folder).value_or(std::vector<std::string>{})) {
    std::string entry = relative.empty() ? name : relative + "/" + name;
    out.push_back(entry);
    std::string path = Paths::join(folder, name);
    if (FileIO::isDirectory(path) && !FileIO::isSymlink(path)) listTree(path, entry, out);
  }
}

// The fixture of the chain: the stores every later section goes on using.
struct Chain {
  // Keeps references to the database and the check callback, which must outlive the object. The
  // store pointers stay null until buildFixture has run.
  Chain(const std::string& rootPath, LibraryDatabase& database, const Check& checkLine)
      : root(rootPath), db(database), check(checkLine) {}

  std::string root;
  LibraryDatabase& db;
  const Check& check;

  std::string projectsRoot;
  std::unique_ptr<ProjectStore> projects;
  std::unique_ptr<CompositionStore> compositions;
  std::unique_ptr<MixStore> mix;
  AllowedRoots allowedRoots;

  // act10 is the control sample: its path begins with the text of act1's path but lies beside it,
  // so nothing under it may move.
  ProjectFolder theater, act1, weather, act10;
  // future has an entry in the compositions file but no file on disk.
  std::string rain, thunder, otherSound, future;
  // The paths expected after the main rename, worked out beforehand so that the checks do not lean
  // on what the rename itself reports.
  std::string newProject, newRain;
  TrackComposition a, b;

  // The project store and the allowed roots are parameters because creationRoot brings its own
  // pair; the composition, mix and library stores are the shared ones.
  ProjectRename::Stores stores(ProjectStore& store, AllowedRoots& roots) {
    return {store, *compositions, *mix, roots, db, nullptr};
  }
  Result perform(const std::string& oldPath, const std::string& rawName) {
    return ProjectRename::performAtOnce(oldPath, rawName, stores(*projects, allowedRoots));
  }
  // Throws when the project cannot be made, as the later steps would have no path to work on. That
  // holds for the projects made in back() and creationRoot() too.
  ProjectFolder make(ProjectStore& store, const std::string& name, const std::optional<std::string>& parent) {
    auto made = store.createProject(name, parent);
    if (!made) {
      ProbeSupport::line("createProject(" + name + ") epaonnistui");
      throw FixtureFailed{};
    }
    return *made;
  }
  std::string put(const std::string& folder, const std::string& name) {
    std::string path = folder + "/" + name;
    ProbeSupport::require(FileIO::writeAtomically(path, std::string(32, '\x01')));
    return path;
  }
  // Puts the state into one text so that two moments can be compared with ==. It holds the file
  // tree, the projects as name:path:parent with "-" for no parent, and the paths of the
  // compositions and mix tracks. Library rows and allowed roots are not part of it.
  std::string snapshot() const {
    std::vector<std::string> entries;
    listTree(root, "", entries);
    // Leaves out the folder "D" of the disk section, which shares the root but is no part of the
    // chain. Entries are relative to the root, so its contents begin with the same letter.
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const std::string& e) { return e[0] == 'D'; }),
                  entries.end());
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) text += (i ? "|" : "") + entries[i];
    text += "#";
    bool first = true;
    for (const auto& p : projects->projects()) {
      text += (first ? "" : ",") + p.name + ":" + p.path + ":" + p.parentPath.value_or("-");
      first = false;
    }
    text += "#";
    first = true;
    for (const auto& [path, composition] : compositions->compositions()) {
      text += (first ? "" : ",") + path;
      first = false;
    }
    text += "#";
    for (size_t i = 0; i < mix->tracks().size(); ++i) text += (i ? "," : "") + mix->tracks()[i].path;
    return text;
  }
  // One synchronous call: the queued path moves are done when it returns.
  void settleLibrary() { db.folders(); }

  void buildFixture();
  void settingsChecks();
  void projectChecks(const Outcome& outcome, const std::vector<std::string>& namesBefore, size_t countBefore);
  void compositionChecks(std::optional<double> savedBefore);
  void mixAndRootChecks();
  void libraryChecks(const std::map<std::string, int64_t>& countsBefore);
  void refusals();
  void copyRefusal();
  void back();
  void creationRoot();
  void idleCallback();
};

// Builds Theater with Act 1 and Act 10 inside it, and Weather inside Act 1, then gives each store
// one entry that must move and one that must stay.
void Chain::buildFixture() {
  projectsRoot = Paths::join(root, "Projects");
  projects = std::make_unique<ProjectStore>(Paths::join(root, "projects.json"));
  // Has to be set before the first project is created, as it puts the new folders into the
  // throw-away tree.
  projects->rootOverride = projectsRoot;
  theater = make(*projects, "Theater", std::nullopt);
  act1 = make(*projects, "Act 1", theater.path);
  weather = make(*projects, "Weather", act1.path);
  act10 = make(*projects, "Act 10", theater.path);
  make(*projects, "Other", std::nullopt);
  rain = put(weather.path, "Rain.wav");
  thunder = put(act1.path, "Thunder.wav");
  otherSound = put(act10.path, "Other.wav");
  future = weather.path + "/Future.wav";
  newProject = projectsRoot + "/Theater/Act One";
  newRain = newProject + "/Weather/Rain.wav";

  // The row for newRain is planted on purpose: it is a stale row at the very path Rain.wav will
  // move to. The move has to replace it, not fail on it or leave two rows.
  db.insert({libraryRow(rain), libraryRow(thunder), libraryRow(otherSound), libraryRow(newRain),
             libraryRow(act1.path + "/Lib Row.wav", "Lib")});
  db.setFavorite(rain, true);
  db.setDescription(rain, "steady rain");
  db.storeLevels(rain, 1.7e9, -3.2, -18);
  // The 128 bytes are read back in libraryChecks as 32 values, four bytes to a value. Only
  // presence and size are checked there.
  db.storeSimilarity(rain, 1.7e9, std::vector<uint8_t>(128, 0));
  db.setFavorite(otherSound, true);
  // This library folder encloses the project, and the main rename must still succeed. A library
  // folder inside the project is refused instead, which refusals() shows.
  db.addFolder("Theater lib", theater.path);

  const std::string compositionsFile = Paths::join(root, "compositions.json");
  // The text in loopOn makes the entry unreadable to the store. It must be in the file before the
  // store is made, since loading is what sets it aside and counts it.
  ProbeSupport::require(FileIO::writeJsonAtomically(
      compositionsFile, nlohmann::json{{future, {{"loopOn", "ei-boolean"}, {"savedAt", 123}}}}));
  compositions = std::make_unique<CompositionStore>(compositionsFile);
  // A clock that gives 1001 first and one more at each reading. Stamps then rise in a known order,
  // and all of them are later than the 1000.5 used by the adopt check.
  compositions->clock = [now = 1000.0]() mutable { return now += 1.0; };
  EQSettings eq = EQSettings::flat();
  eq.bands[2].gain = 3.5;
  eq.bands[4].gain = -2;
  // a and b share the equalizer but differ in loop, pitch and gain, so comparing with one of them
  // also tells which composition sits at a path.
  a.loopOn = true;
  a.pitchCents = 300;
  a.eq = eq;
  b.gainDb = -4;
  b.eq = eq;
  ProbeSupport::require(compositions->set(a, rain));
  ProbeSupport::require(compositions->set(b, otherSound));
  ProbeSupport::require(compositions->set(a, thunder));

  mix = std::make_unique<MixStore>(Paths::join(root, "mixtracks.json"));
  for (const auto& [path, name] : {std::pair{rain, "Rain"}, std::pair{otherSound, "Other"}}) {
    MixTrack track;
    track.id = Uuid::make();
    track.path = path;
    track.displayName = name;
    track.trimEnd = 2;
    track.sourceDuration = 2;
    ProbeSupport::require(mix->append(track));
  }

  // Theater is not added: as a root it would cover the old path as well, and the later check that
  // the old path is no longer allowed could not hold.
  allowedRoots.add(act1.path);
  allowedRoots.add(weather.path);
  allowedRoots.add(act10.path);
}

// Runs before the rename and works on a copy of the settings, so rebasingPaths is tested alone and
// nothing is saved.
void Chain::settingsChecks() {
  check(compositions->skippedOnLoad() == 1, "lahtotila: lukukelvoton merkinta ladattu sailytettavaksi (" +
                                                std::to_string(compositions->skippedOnLoad()) + ")");
  SettingsStore settingsStore(Paths::join(root, "settings.json"));
  AppSettings settings = settingsStore.settings();
  settings.recentSessionPaths = {act1.path + "/Show.tambrelix", "/elsewhere/Other.tambrelix"};
  settings.templateSessionPath = "/elsewhere/template.tambrelix";
  // Lies two levels below the renamed folder, so the rest of the path, "/Weather/Sub", has to
  // survive behind the new root.
  settings.projectsRootPath = weather.path + "/Sub";
  settings.exportDropFolderPath = act1.path + "/Exports";
  auto rebased = settings.rebasingPaths(act1.path, newProject);
  check(rebased && rebased->recentSessionPaths ==
                       AppSettings::Strings{newProject + "/Show.tambrelix", "/elsewhere/Other.tambrelix"},
        "asetukset: recent-sessio projektin sisalla seuraa, muu ei");
  check(rebased && rebased->projectsRootPath == newProject + "/Weather/Sub" &&
            rebased->exportDropFolderPath == newProject + "/Exports" &&
            rebased->templateSessionPath == "/elsewhere/template.tambrelix",
        "asetukset: projektijuuri ja vientikansio seuraavat");
  // Having no value means that no path was affected, which a caller can take as nothing to save.
  check(!AppSettings{}.rebasingPaths(act1.path, newProject), "asetukset: ei muutosta -> nil");
}

void Chain::projectChecks(const Outcome& outcome, const std::vector<std::string>& namesBefore, size_t countBefore) {
  check(outcome.newPath == newProject && outcome.name == "Act One", "uusi polku ja siistitty nimi");
  std::set<std::string> froms;
  // Only the old paths are collected. Together with the size of 2 the set shows that Act 1 and
  // Weather moved once each, without relying on their order.
  for (const auto& pair : outcome.moved) froms.insert(pair.first);
  check(outcome.moved.size() == 2 && froms == std::set<std::string>{act1.path, weather.path},
        "siirtyneet projektit: nimetty + alikansio (Act 10 ja Theater eivat)");
  check(!FileIO::existsNoFollow(act1.path) && FileIO::exists(newProject + "/Thunder.wav") &&
            FileIO::exists(newProject + "/Weather/Rain.wav"),
        "kansio nimetty levylla, sisalto mukana");
  check(FileIO::exists(otherSound), "sisarprojektin tiedosto koskematta");

  // A second store on the same file sees only what was written to disk, so these checks cover
  // saving and not just the state in memory.
  ProjectStore reloaded(projects->fileURL());
  std::vector<std::string> names;
  for (const auto& p : reloaded.projects()) names.push_back(p.name);
  auto expected = namesBefore;
  // Whole names are compared, so "Act 10" stays as it is and only the entry "Act 1" changes. Its
  // place in the list must not change either.
  std::replace(expected.begin(), expected.end(), std::string("Act 1"), std::string("Act One"));
  check(names == expected,
        "projektilistan jarjestys sailyy, nimi vaihtui (levylta ladattuna): " + ProbeChecks::describe(names));
  auto movedWeather = firstNamed(reloaded.projects(), "Weather");
  check(movedWeather && movedWeather->path == newProject + "/Weather" && movedWeather->parentPath == newProject,
        "alikansion polku JA parentPath seuraavat");
  auto sister = firstNamed(reloaded.projects(), "Act 10");
  check(sister && sister->path == act10.path && sister->parentPath == theater.path, "sisarprojekti 'Act 10' ennallaan");
  auto renamed = firstNamed(reloaded.projects(), "Act One");
  check(renamed && renamed->parentPath == theater.path, "nimetyn projektin parentPath (Theater) ennallaan");
  check(projects->projects().size() == countBefore && !projects->isKnownProject(act1.path) &&
            projects->isKnownProject(newProject),
        "varasto: vanha polku ei enaa tunnettu");
}

// savedBefore was read at the old path before the rename. The stamp must be the same at the new
// path, as a move does not count as an edit.
void Chain::compositionChecks(std::optional<double> savedBefore) {
  check(!compositions->composition(rain) && compositions->composition(newRain) == a, "komposition avain siirtyi");
  check(compositions->composition(newProject + "/Thunder.wav") == a,
        "alikansion ulkopuolinen (emon oma) tiedosto siirtyi");
  check(compositions->savedAt(newRain) == savedBefore, "savedAt SAILYY (siirto ei ole kayttajan muutos)");
  check(compositions->composition(otherSound) == b, "sisarprojektin kompositio koskematta");
  // The old path keeps a mark that its composition was cleared, which stops an older copy from
  // being taken in again; the adopt check below relies on it.
  check(compositions->cleared().count(rain) == 1 && compositions->cleared().count(newRain) == 0,
        "vanhalle polulle jai hautakivi, uudelle ei");
  CompositionStore reloaded(compositions->fileURL());
  check(reloaded.composition(newRain) == a && !reloaded.composition(rain) && reloaded.cleared().count(rain) == 1,
        "levylta ladattuna sama (compositions.json + compositions-cleared.json)");
  // The file is read as plain JSON because the store sets this entry aside at load. With
  // exceptions off, a broken file gives a value that is no object, and the check fails instead of
  // throwing.
  auto raw = nlohmann::json::parse(FileIO::read(compositions->fileURL()).value_or(""), nullptr, false);
  check(raw.is_object() && raw.contains(newProject + "/Weather/Future.wav") && !raw.contains(future),
        "lukukelvoton (tuleva muoto) merkinta seurasi tiedostossa sellaisenaan");
  // Offers the old path a composition stamped 1000.5. The clock of the store never reads below
  // 1001, so the mark left by the rename is later and the offer must be skipped.
  auto adopted = ProbeSupport::require(
      compositions->adopt(CompositionStore::Table{{rain, a}}, CompositionStore::Stamps{{rain, 1000.5}}, 1000.5));
  check(adopted.skipped == std::vector<std::string>{rain} && !compositions->composition(rain),
        "adopt: vanhan polun kompositiota ei herateta (hautakivi myohempi)");
}

void Chain::mixAndRootChecks() {
  // Read back from disk. The track keeps its place in the list, so the moved path still comes
  // before the one that stayed.
  MixStore reloaded(Paths::join(root, "mixtracks.json"));
  std::vector<std::string> paths;
  for (const auto& track : reloaded.tracks()) paths.push_back(track.path);
  check(paths == std::vector<std::string>{newRain, otherSound},
        "mixtracks: vain nimetyn kansion raita siirtyi (levylta ladattuna)");
  check(allowedRoots.isAllowed(newProject + "/Thunder.wav") && allowedRoots.isAllowed(newRain),
        "AllowedRoots: uusi polku sallittu");
  check(!allowedRoots.isAllowed(act1.path + "/Thunder.wav") && !allowedRoots.isAllowed(rain),
        "AllowedRoots: vanha polku EI enaa sallittu");
  check(allowedRoots.isAllowed(otherSound), "AllowedRoots: sisarprojekti sallittu ennallaan");
}

void Chain::libraryChecks(const std::map<std::string, int64_t>& countsBefore) {
  // The rename only queued the path moves, so a row read before this call could still be at its
  // old path.
  settleLibrary();
  auto moved = db.row(newRain);
  check(moved && !db.row(rain), "kirjasto: rivi uudella polulla, vanhaa ei ole");
  check(moved && moved->favorite && moved->description == "steady rain" && moved->metadataLoaded,
        "kirjasto: suosikki, kuvaus ja metatieto SAILYIVAT");
  // The levels are asked for with the modification time they were stored under; a hit shows that
  // the cache moved with the path.
  auto levels = db.cachedLevels(newRain, 1.7e9);
  check(levels && levels->peakDb == -3.2, "kirjasto: tasovalimuisti sailyi");
  auto vector = db.similarityVector(newRain);
  check(vector && vector->size() == 32 && !db.similarityVector(rain), "kirjasto: aanijalki sailyi");
  // The move goes by path and not by folder name: this row lies in the project but belongs to
  // "Lib", and must keep that name.
  auto libRow = db.row(newProject + "/Lib Row.wav");
  check(!db.row(act1.path + "/Lib Row.wav") && libRow && libRow->folderName == "Lib",
        "kirjasto: SOUNDS-kansion rivi (folder_name Lib) siirtyi omalla kansionimellaan");
  auto sister = db.row(otherSound);
  check(sister && sister->favorite, "kirjasto: sisarprojektin rivi (Act 10) ja suosikki koskematta");
  // An index entry left at the old path, or the stale row beside the moved one, would make the
  // result longer than one path.
  LibraryDatabase::Query query;
  query.search = "rain";
  std::vector<std::string> found;
  for (const auto& row : db.page(query)) found.push_back(row.path);
  check(found == std::vector<std::string>{newRain},
        "kirjasto: FTS-haku 'rain' loytaa uuden polun (ei haamua, ei kaksoisrivia)");
  auto countsAfter = db.folderCounts();
  // A folder name without rows may be missing from the map and then counts as 0.
  auto count = [](const std::map<std::string, int64_t>& counts, const std::string& name) {
    auto it = counts.find(name);
    return it == counts.end() ? int64_t{0} : it->second;
  };
  // The fixture put four rows under the project folder name. Three are left, because the moved
  // Rain.wav took the place of the stale row, and "Lib" stays at one.
  check(count(countsAfter, projectsFolder) == count(countsBefore, projectsFolder) - 1 &&
            count(countsAfter, "Lib") == count(countsBefore, "Lib"),
        "kirjasto: rivimaarat: vain vanhentunut rivi katosi (" + ProbeChecks::describe(countsBefore) + " -> " +
            ProbeChecks::describe(countsAfter) + ")");
}

void Chain::refusals() {
  ProbeSupport::line("X: kieltaytymiset eivat muuta mitaan");
  const std::string invalid = "Invalid name — no / or :, and it can't start with a dot";
  const std::string exists = "A folder with that name already exists";
  const std::string listed = "A project with that name is already in the list";
  // Demands the exact failure text and an unchanged snapshot, so a rename that does part of its
  // work before it refuses is caught as well.
  auto refuse = [&](const std::string& oldPath, const std::string& rawName, const std::string& expected,
                    const std::string& label) {
    auto before = snapshot();
    auto result = perform(oldPath, rawName);
    check(result.failure() == expected && snapshot() == before, label + " -> \"" + expected + "\" eika mikaan muutu");
  };
  refuse("/no/such/project", "X", "Unknown project", "tuntematon projekti");
  refuse(newProject, "", invalid, "tyhja nimi");
  refuse(newProject, "a/b", invalid, "kauttaviiva");
  refuse(newProject, "a:b", invalid, "kaksoispiste");
  refuse(newProject, "..", invalid, "..");
  refuse(newProject, ".piilo", invalid, "alkupiste");
  refuse(newProject, "Act 10", exists, "olemassa oleva sisarkansio");

  // The ghost is in the project list but has no folder, so the disk cannot report the clash and
  // the list itself has to be searched. It is also used as the source, to get the refusal for a
  // missing folder.
  const std::string ghost = projectsRoot + "/Theater/Ghost";
  auto withGhost = projects->projects();
  withGhost.push_back({"Ghost", ghost, theater.path});
  projects->replace(withGhost);
  refuse(newProject, "Ghost", listed, "seurannassa oleva (levylta puuttuva) projekti samalla polulla");
  refuse(newProject, "GHOST", listed, "...myos eri kirjainkoolla");
  refuse(ghost, "Ghost 2", "Project folder not found — it's offline, moved or deleted", "puuttuva projektikansio");

  const std::string innerLib = newProject + "/Weather";
  // Added and removed around one attempt, so that the next refusal comes from its own cause and
  // not from this folder.
  db.addFolder("Inner lib", innerLib);
  refuse(newProject, "Act Two", *ProjectRename::inLibraryFailure("Inner lib"), "SOUNDS-kansio projektin sisalla");
  db.removeFolder(innerLib);
  // The reservation is in a subfolder, which shows that a copy anywhere below the project blocks
  // the rename. It is released before the real copy is tried.
  auto reservation = ProbeSupport::require(SafeCopy::reserveDestination("Incoming.wav", newProject + "/Weather"));
  refuse(newProject, "Act Two", copyRunning, "kopio kesken (SafeCopy-varaus projektin sisalla)");
  SafeCopy::release(reservation);
  copyRefusal();
}

// Tries the rename from inside a running copy. The hook fires just before the copy takes its final
// name, so the refusal is met at a real point of the work and not only through a bare reservation.
void Chain::copyRefusal() {
  const std::string source = Paths::join(root, "copy-source.wav");
  ProbeSupport::require(FileIO::writeAtomically(source, std::string(4096, '\x03')));
  bool busy = false;
  std::optional<Result> during;
  SafeCopy::setBeforeRenameHook([&](const std::string&) {
    // Results are only stored here and checked after the copy has returned, when it is also known
    // whether the copy itself came through.
    busy = SafeCopy::hasActivity(newProject);
    during = perform(newProject, "Act Mid Copy");
  });
  std::optional<std::string> copied;
  if (auto made = SafeCopy::copy(source, newProject)) copied = *made;
  // The hook refers to local variables of this method and must be gone before it returns.
  SafeCopy::setBeforeRenameHook(nullptr);
  check(during && during->failure() == copyRunning && busy,
        "kopio kesken (oikea SafeCopy.copy, tilapäistiedosto kirjoitettu): nimeäminen kieltäytyy -> \"" +
            std::string(copyRunning) + "\"");
  check(copied && FileIO::exists(*copied) && copied->rfind(newProject + "/", 0) == 0 && FileIO::isDirectory(newProject),
        "...ja kopio valmistuu vanhalle polulle (kansio ennallaan)");
  if (copied) FileIO::removeFile(*copied).ignore("clean-up of the probe's temporary files");
  // Takes the ghost of refusals() off the list again; the list is replaced as a whole, just as
  // when the ghost was added.
  auto withoutGhost = projects->projects();
  std::erase_if(withoutGhost, [](const ProjectFolder& p) { return p.name == "Ghost"; });
  projects->replace(withoutGhost);
  check(!SafeCopy::hasActivity(newProject) && !SafeCopy::hasActivity(act10.path),
        "SafeCopy.hasActivity vapautuu varauksen mukana, toinen projekti ei ollut kiinni");
}

// Undoes the main rename, so rain and act1.path are valid again for what follows, then tries a
// change of case only and a name with decomposed letters.
void Chain::back() {
  ProbeSupport::line("B: takaisin, kirjainkoko, NFD");
  auto result = perform(newProject, "Act 1");
  if (!result)
    check(false, "nimeaminen takaisin: " + describe(result));
  else
    settleLibrary();
  // The composition is back at rain, so the cleared mark from the first rename has to go; a path
  // must not hold both.
  check(compositions->composition(rain) == a && compositions->cleared().count(rain) == 0,
        "takaisin vanhalle nimelle: kompositio palasi, hautakivi poistui");
  auto restored = db.row(rain);
  check(restored && restored->favorite && restored->description == "steady rain",
        "takaisin: kirjaston suosikki ja kuvaus yha tallessa");

  result = perform(act1.path, "ACT 1");
  if (!result) {
    check(false, "kirjainkoon vaihto: " + describe(result));
  } else {
    settleLibrary();
    const std::string casePath = projectsRoot + "/Theater/ACT 1";
    // Looks at the listing, since an existence test cannot tell the two spellings apart where case
    // is ignored.
    check(contains(sortedNames(projectsRoot + "/Theater"), "ACT 1"), "kirjainkoon vaihto: levylla uusi kirjoitusasu");
    auto caseRow = db.row(casePath + "/Weather/Rain.wav");
    check(projects->isKnownProject(casePath) && compositions->composition(casePath + "/Weather/Rain.wav") == a &&
              caseRow && caseRow->favorite,
          "kirjainkoon vaihto: projekti, kompositio ja kantarivi uudella kirjoitusasulla");
    // Gives the folder its usual spelling back. The source has to be casePath, the spelling now
    // known to the project store.
    if (auto back = perform(casePath, "Act 1"); !back) check(false, "kirjainkoon palautus: " + describe(back));
    settleLibrary();
  }

  // Each letter is a plain A or a followed by the combining mark U+0308, so the name has other
  // bytes than its composed form though it looks the same.
  const std::string nfdName =
      "A\xcc\x88"
      "a\xcc\x88"
      "ni";
  auto nfd = make(*projects, nfdName, std::nullopt);
  auto bell = put(nfd.path, "Bell.wav");
  db.insert({libraryRow(bell)});
  db.setFavorite(bell, true);
  result = perform(nfd.path, nfdName + " Two");
  if (result) {
    const auto* outcome = &*result;
    settleLibrary();
    // The row is looked up under the path the outcome reports, so the check does not assume which
    // form of the letters the new name has.
    auto moved = db.row(outcome->newPath + "/Bell.wav");
    check(moved && moved->favorite && !db.row(bell) && FileIO::exists(outcome->newPath + "/Bell.wav"),
          "NFD-nimi: rivi oikealla polulla, suosikki tallessa");
  } else {
    check(false, "NFD-nimen nimeaminen: " + describe(result));
  }

  const std::string alias = "/folders/probe-alias/";
  // The same folder in two spellings, as /var is a link to /private/var on macOS. The move below
  // names only the long one, yet both rows must follow, each in its own spelling. No files are
  // needed, as only the library is involved.
  db.insert({libraryRow("/var" + alias + "Act 1/a.wav"), libraryRow("/private/var" + alias + "Act 1/b.wav")});
  db.movePathPrefix("/private/var" + alias + "Act 1", "/private/var" + alias + "Act 2", nullptr);
  settleLibrary();
  check(db.row("/var" + alias + "Act 2/a.wav") && db.row("/private/var" + alias + "Act 2/b.wav"),
        "kanta: molemmat /var- ja /private/var-muodot siirtyvat");
}

// Renames a project that holds the folder where new projects are created. It uses its own project
// store and allowed roots, so the main fixture's list stays out of it.
void Chain::creationRoot() {
  ProjectStore store(Paths::join(root, "projects2.json"));
  store.rootOverride = projectsRoot + "/Two";
  auto p2 = make(store, "P2", std::nullopt);
  const std::string inner = p2.path + "/Inner";
  ProbeSupport::require(FileIO::createDirectories(inner));
  // Nested is created with the root set to Inner and no parent given. It therefore lies inside P2
  // on disk with no parent link, and only its path can show that it has to move.
  store.rootOverride = inner;
  auto nested = make(store, "Nested", std::nullopt);
  AllowedRoots roots;
  roots.add(p2.path);
  roots.add(inner);
  roots.add(nested.path);
  auto result = ProjectRename::performAtOnce(p2.path, "P3", stores(store, roots));
  const std::string expected = projectsRoot + "/Two/P3";
  if (!result) {
    check(false, "luontijuuren nimeaminen: " + describe(result));
    return;
  }
  const auto* outcome = &*result;
  std::set<std::string> tos;
  for (const auto& pair : outcome->moved) tos.insert(pair.second);
  // Inner is a plain folder and not a project, so it appears only as part of Nested's new path: P3
  // and P3/Inner/Nested are the two targets.
  check(tos == std::set<std::string>{expected, expected + "/Inner/Nested"},
        "luontijuuri: parentPath-linkittomatonkin sisalla oleva projekti siirtyy polun perusteella");
  auto movedNested = firstNamed(store.projects(), "Nested");
  // The root is standardized before comparing, so another spelling of the same folder does not
  // fail the check. The move must not give Nested a parent either.
  check(store.rootOverride && Paths::standardized(*store.rootOverride) == expected + "/Inner" &&
            (!movedNested || !movedNested->parentPath),
        "luontijuuri seuraa, parentPath pysyy nil");
  check(roots.isAllowed(expected + "/Inner/Nested/x.wav") && !roots.isAllowed(p2.path + "/Inner/x.wav"),
        "AllowedRoots: uusi luontijuuri sallittu, vanha ei");
}

void Chain::idleCallback() {
  // Empties the queue first, so that the only work whenIdle can be waiting for is the insert and
  // move queued here.
  settleLibrary();
  db.insert({libraryRow("/idle/a/x.wav")});
  db.movePathPrefix("/idle/a", "/idle/b", nullptr);
  // Shared with the callback, which may still run after the wait of five seconds has given up and
  // this method has returned.
  auto idle = std::make_shared<bool>(false);
  db.whenIdle([idle] { *idle = true; });
  bool inTime = MainQueue::runUntil([idle] { return *idle; }, 5.0);
  check(inTime && db.row("/idle/b/x.wav") && !db.row("/idle/a/x.wav"),
        "whenIdle: kutsuttu siirron JALKEEN paasaikeella");
}

}  // namespace

// Gives goOn after the whole chain, endWithVerdict when the main rename failed and endNow when a
// fixture project could not be made. The caller decides from this whether the review may follow.
Next run(const std::string& root, LibraryDatabase& database, const Check& check) {
  Chain chain(root, database, check);
  try {
    ProbeSupport::line("P: koko ketju");
    chain.buildFixture();
    // Names, counts and the save stamp are taken before the rename, as the checks after it compare
    // with them and the old path will no longer answer.
    std::vector<std::string> namesBefore;
    for (const auto& p : chain.projects->projects()) namesBefore.push_back(p.name);
    const size_t countBefore = namesBefore.size();
    const auto countsBefore = database.folderCounts();
    const auto savedBefore = chain.compositions->savedAt(chain.rain);
    chain.settingsChecks();
    // The spaces around the name are deliberate: the new folder must be "Act One", so the cleaning
    // is tested as part of the whole call.
    auto result = chain.perform(chain.act1.path, "  Act One ");
    if (!result) {
      check(false, "perform epaonnistui: " + describe(result));
      // The later steps all build on the renamed project, so they would only add failures with the
      // same cause.
      return Next::endWithVerdict;
    }
    const auto* outcome = &*result;
    chain.projectChecks(*outcome, namesBefore, countBefore);
    chain.compositionChecks(savedBefore);
    chain.mixAndRootChecks();
    chain.libraryChecks(countsBefore);
    chain.refusals();
    chain.back();
    chain.creationRoot();
    chain.idleCallback();
  } catch (const FixtureFailed&) {
    return Next::endNow;
  }
  return Next::goOn;
}

}  // namespace ProjectRenameProbeChain
