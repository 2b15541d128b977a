#include "probes/ProjectProbe.h"

#include "bridge/NativeBridge.h"
#include "bridge/files/FileActionHandlers.h"
#include "bridge/projects/ProjectRows.h"
#include "export/ExportRenderCache.h"
#include "export/SelectionRenderPipeline.h"
#include "library/FolderScanner.h"
#include "library/LibraryDatabase.h"
#include "library/LibraryScanner.h"
#include "platform/files/DesktopTrash.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "probes/ProbeAudio.h"
#include "probes/ProbeServiceSet.h"
#include "probes/support/ProbeSupport.h"
#include "projects/ProjectStore.h"
#include "render/AudioSegmentExporter.h"
#include "state/AllowedRoots.h"
#include "state/SettingsStore.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>

namespace ProjectProbe {

namespace {

using ProbeSupport::format;
using ProbeSupport::line;
using Steady = std::chrono::steady_clock;

const char* const exportName =
    "Close thunder clap in rain \xE2\x80\x94 19.5s\xE2\x80\x93"
    "25.5s.wav";

std::string milliseconds(Steady::time_point since) {
  return format("%.1f ms", std::chrono::duration<double, std::milli>(Steady::now() - since).count());
}

// A path under a linked system folder in its real spelling, so that probe-made paths and scanned
// paths are the same strings.
std::string realPath(const std::string& path) {
  for (const char* prefix : {"/tmp", "/var", "/etc"})
    if (path.starts_with(std::string(prefix) + "/") && FileIO::isSymlink(prefix)) return "/private" + path;
  return path;
}

std::string workingDirectory() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? Paths::standardized(buffer) : "";
}

struct Run {
  std::string wav;
  std::string root;
  bool keep = false;
  bool created = false;
  std::unique_ptr<ProjectStore> store;
  std::unique_ptr<LibraryDatabase> db;
  int failures = 0;
  ProjectFolder p, a, w;
  std::vector<std::string> exports;

  void check(bool ok, const std::string& text) {
    line(std::string("  ") + (ok ? "PASS" : "FAIL") + "  " + text);
    if (!ok) ++failures;
  }

  std::optional<ProjectFolder> makeProject(const std::string& name, const std::optional<std::string>& parent) {
    auto project = store->createProject(name, parent);
    if (!project) {
      line("FAIL: createProject(" + name + ", parent: " + parent.value_or("-") + ") palautti nil; juuri " +
           store->projectsRoot() + " olemassa=" + (FileIO::existsNoFollow(store->projectsRoot()) ? "true" : "false"));
      return std::nullopt;
    }
    return *project;
  }

  std::vector<LibraryFile> scanAndSync(const ProjectFolder& project) {
    auto files = FolderScanner::scan(project.path);
    std::vector<LibraryDatabase::Row> rows;
    for (const auto& file : files) rows.push_back(ProjectRows::row(file));
    db->syncVirtualFolder(ProjectRows::folderName, project.path + "/", rows);
    return files;
  }

  int64_t rowCount() {
    auto counts = db->folderCounts();
    auto it = counts.find(ProjectRows::folderName);
    return it == counts.end() ? 0 : it->second;
  }

  void cleanUp() {
    if (keep) {
      line("sailytetty: " + root);
      return;
    }
    if (created) {
      FileIO::removeTree(root).ignore("clean-up of the probe's temporary files");
    } else {
      FileIO::removeTree(Paths::join(root, "Projects")).ignore("clean-up of the probe's temporary files");
      FileIO::removeFile(Paths::join(root, "projects.json")).ignore("clean-up of the probe's temporary files");
    }
    if (db) {
      const std::string file = db->fileURL();
      db.reset();
      for (const char* suffix : {"", "-wal", "-shm"})
        FileIO::removeFile(file + suffix).ignore("clean-up; a database leaves -wal and -shm only sometimes");
    }
  }

  bool tree();
  bool regionExports();
  void scanSection();
  void trashSection(NativeBridge& bridge);
  void renderCacheSection();
};

bool Run::tree() {
  auto top = makeProject("Theater Play Example", std::nullopt);
  if (!top) return false;
  p = *top;
  auto act = makeProject("Act 1", p.path);
  if (!act) return false;
  a = *act;
  auto weather = makeProject("Weather", a.path);
  if (!weather) return false;
  w = *weather;
  line("projektit: " + p.name + " / " + a.name + " / " + w.name);
  check(w.path.starts_with(p.path + "/"), "alikansio on emon sisalla (" + w.path.substr(root.size()) + ")");
  return true;
}

bool Run::regionExports() {
  for (int i = 0; i < 2; ++i) {
    auto started = Steady::now();
    try {
      std::string segment = AudioSegmentExporter::exportSegment(wav, 0.5, 2.5);
      std::string destination = FileActionHandlers::uniqueDestination(exportName, w.path);
      if (auto failure = FileIO::copyFile(segment, destination)) throw std::runtime_error(*failure);
      FileIO::removeFile(segment).ignore("the copy is in place; the segment was only a temporary");
      exports.push_back(destination);
      line("  vienti -> " + Paths::lastComponent(destination) + "  (" + milliseconds(started) + ")");
    } catch (const std::exception& error) {
      line(std::string("FAIL: aluevienti epaonnistui: ") + error.what());
      return false;
    }
  }
  return true;
}

void Run::scanSection() {
  auto started = Steady::now();
  auto parentFiles = scanAndSync(p);
  std::string msParent = milliseconds(started);
  started = Steady::now();
  auto childFiles = scanAndSync(w);
  std::string msChild = milliseconds(started);
  line("  skannaus: emo " + std::to_string(parentFiles.size()) + " tiedostoa (" + msParent + "), alikansio " +
       std::to_string(childFiles.size()) + " (" + msChild + "), kanta " + std::to_string(rowCount()) + " rivia");

  const std::string second = std::string(exportName).substr(0, std::string(exportName).size() - 4) + " 2.wav";
  check(exports.size() == 2 && Paths::lastComponent(exports[0]) == exportName &&
            Paths::lastComponent(exports[1]) == second,
        "toinen samanniminen vienti sai juoksevan numeron, ensimmainen sailyi");
  check(std::all_of(exports.begin(), exports.end(), [](const std::string& e) { return FileIO::exists(e); }),
        "molemmat tiedostot levylla");
  std::set<std::string> exported(exports.begin(), exports.end());
  std::set<std::string> parentPaths;
  for (const auto& file : parentFiles) parentPaths.insert(file.path);
  check(parentFiles.size() == 2 && parentPaths == exported,
        "emoprojektin listaus nayttaa alikansion tiedostot (rekursiivinen) samoilla poluilla");
  if (parentPaths != exported) {
    line("    skannattu: " + (parentFiles.empty() ? std::string("-") : parentFiles.front().path));
    line("    luotu:     " + (exports.empty() ? std::string("-") : exports.front()));
  }
  check(childFiles.size() == 2, "alikansion listaus nayttaa omat tiedostonsa");
  check(rowCount() == 2, "kanta: 2 projektirivia (emo + alikansio eivat tuplaa)");
  std::set<std::string> known;
  for (const auto& [path, time] : db->knownModifiedTimes(ProjectRows::folderName, std::nullopt)) known.insert(path);
  check(known == exported, "kannan polut = levyn polut (myos ' 2.wav')");
}

const char* label(FileActionHandlers::TrashOutcome::Kind kind) {
  using Kind = FileActionHandlers::TrashOutcome::Kind;
  return kind == Kind::trashed ? "trashed" : kind == Kind::failed ? "failed" : "missing";
}

void Run::trashSection(NativeBridge& bridge) {
  using Kind = FileActionHandlers::TrashOutcome::Kind;
  std::optional<std::string> trashed;
  auto outcome = FileActionHandlers::trashFile(bridge, exports[0], false);
  if (outcome.kind == Kind::trashed) {
    trashed = outcome.trashedPath;
    line("  roskakoriin: " + *trashed + "  (jaa roskakoriin, ei poisteta pysyvasti)");
  } else if (outcome.kind == Kind::failed) {
    line("  roskakori: virhe " + outcome.error);
  } else {
    line("  roskakori: .missing vaikka tiedosto oli levylla");
  }
  check(trashed && !FileIO::existsNoFollow(exports[0]) && FileIO::existsNoFollow(*trashed),
        "trashFile: tiedosto poissa projektista ja loytyy roskakorista");
  check(rowCount() == 1, "trashFile: kannan rivi poistettu samalla (" + std::to_string(rowCount()) + " rivia)");
  auto files = scanAndSync(p);
  check(files.size() == 1 && files[0].path == exports[1],
        "emon uusi skannaus: roskakoriin siirretty ei enaa listassa, sisar sailyi");
  check(FileIO::exists(exports[1]), "sisartiedosto ' 2.wav' on yha levylla");

  const std::string locked = Paths::join(w.path, "locked-copy.wav");
  ProbeSupport::require(FileIO::writeAtomically(locked, std::string(64, '\0')));
  // Setting the immutable flag takes CAP_LINUX_IMMUTABLE and a file system that keeps it.
  if (!DesktopTrash::setImmutable(locked)) {
    const std::string reason = "the immutable flag cannot be set here";
    line("  SKIP  lukittu tiedosto: tavallinen roskakorikutsu hylataan (kuten Finderissa) (" + reason + ")");
    line("  SKIP  oma kopio (Undo): lukko avataan ennen roskakoriin vientia -> kopio poistuu (" + reason + ")");
    FileIO::removeFile(locked).ignore("clean-up of the probe's temporary files");
  } else {
    outcome = FileActionHandlers::trashFile(bridge, locked, false);
    check(outcome.kind == Kind::failed && FileIO::existsNoFollow(locked),
          std::string("lukittu tiedosto: tavallinen roskakorikutsu hylataan (kuten Finderissa), tiedosto jaa (") +
              label(outcome.kind) + ")");
    outcome = FileActionHandlers::trashFile(bridge, locked, true);
    check(outcome.kind == Kind::trashed && !FileIO::existsNoFollow(locked),
          "oma kopio (Undo): lukko avataan ennen roskakoriin vientia -> kopio poistuu");
    // Nothing locked is left in the Trash.
    if (outcome.kind == Kind::trashed) DesktopTrash::clearImmutable(outcome.trashedPath);
    if (!FileIO::existsNoFollow(locked)) DesktopTrash::clearImmutable(locked);
  }
  check(!DesktopTrash::clearImmutable(locked), "clearUserLock: puuttuvalle/lukitsemattomalle ei tee mitaan");

  LibraryDatabase::Row ghost;
  ghost.path = exports[0];
  ghost.name = Paths::lastComponent(exports[0]);
  ghost.folderName = ProjectRows::folderName;
  ghost.format = "WAV";
  ghost.metadataLoaded = true;
  db->insert({ghost});
  check(rowCount() == 2, "haamurivi istutettu kantaan (" + std::to_string(rowCount()) + " rivia)");
  outcome = FileActionHandlers::trashFile(bridge, exports[0], false);
  check(outcome.kind == Kind::missing, "haamurivin roskakoriyritys -> .missing (ei virhetta)");
  check(rowCount() == 1, "haamurivi siivottu kannasta (" + std::to_string(rowCount()) + " rivia)");

  const std::string copying = Paths::join(w.path, "copying.wav");
  ProbeSupport::require(FileIO::writeAtomically(copying, std::string(100, '\0')));
  auto listed = scanAndSync(p);
  bool found = std::any_of(listed.begin(), listed.end(), [&](const LibraryFile& f) { return f.path == copying; });
  LibraryScanner::fillMetadataReport({copying}, *db);
  int64_t afterMetadata = rowCount();
  auto rescanned = scanAndSync(p);
  int64_t afterRescan = rowCount();
  check(found && afterMetadata == 1 && afterRescan == 2 && rescanned.size() == 2,
        "vajaa tiedosto: skannaus listaa (" + std::to_string(listed.size()) + "), metatieto hylkaa (" +
            std::to_string(afterMetadata) + "), uusi skannaus palauttaa (" + std::to_string(afterRescan) + ")");
  FileIO::removeFile(copying).ignore("clean-up of the probe's temporary files");
  scanAndSync(p);
}

void Run::renderCacheSection() {
  SelectionExportJob job;
  job.sourceURL = wav;
  job.startSeconds = 0.5;
  job.endSeconds = 2.5;
  job.naming = "suffix";
  job.bitDepth = "int24";
  auto& cache = ProbeAudio::renderCache();
  auto render = [&] {
    return cache.render(ExportRenderCache::key(job, {}), [&] { return SelectionRenderPipeline::render(job, {}); });
  };
  try {
    auto started = Steady::now();
    std::string first = render();
    std::string ms = milliseconds(started);
    cache.discardIfUnused(first);
    check(!FileIO::existsNoFollow(first),
          "luovuttamaton valmis vienti poistuu discardIfUnused:lla (" + Paths::lastComponent(first) + ", " + ms + ")");
    std::string second = render();
    check(second != first && FileIO::exists(second), "poiston jalkeen sama tyo renderoituu uudestaan (uusi tiedosto)");
    cache.markHandedOut(second);
    std::string destination = FileActionHandlers::uniqueDestination(Paths::lastComponent(second), p.path);
    if (auto failure = FileIO::copyFile(second, destination)) throw std::runtime_error(*failure);
    cache.discardIfUnused(second);
    check(FileIO::exists(second), "luovutettu (markHandedOut) tilapaistiedosto sailyy discardIfUnused:n yli");
    check(FileIO::exists(destination), "projektiin kopioitu tiedosto sailyy tilapaisen siivouksesta riippumatta");
    FileIO::removeTree(Paths::parent(second)).ignore("clean-up of the probe's temporary files");
  } catch (const std::exception& error) {
    check(false, std::string("vientiketju: ") + error.what());
  }
}

// The root the user named: absolute, not the working folder, the home folder or one holding
// them (it is removed at the end), and empty when it exists. None with the status on refusal.
std::optional<std::string> chosenRoot(const std::string& typed, bool& created, int& status) {
  status = 2;
  if (typed.empty() || typed[0] != '/' || typed == "/") {
    line("--root: vain absoluuttinen polku kelpaa (\"" + typed + "\")");
    return std::nullopt;
  }
  std::string root = realPath(Paths::standardized(typed));
  std::vector<std::string> guarded = {workingDirectory(), Paths::standardized(Folders::home())};
  guarded.push_back("/private" + guarded[0]);
  guarded.push_back("/private" + guarded[1]);
  for (const auto& g : guarded)
    if (!g.empty() && (g == root || g.starts_with(root + "/"))) {
      line("--root: " + root + " on tyohakemisto/koti tai sen esivanhempi - kieltaydyn (probe poistaa juuren lopuksi)");
      return std::nullopt;
    }
  if (FileIO::existsNoFollow(root)) {
    if (!FileIO::isDirectory(root) || !FileIO::list(root).value_or(std::vector<std::string>{}).empty()) {
      line("--root: " + root + " ei ole tyhja kansio - kieltaydyn (probe poistaa juuren lopuksi)");
      return std::nullopt;
    }
    created = false;
    return root;
  }
  if (auto failure = FileIO::createDirectories(root)) {
    line("--root: kansiota ei voitu luoda: " + *failure);
    return std::nullopt;
  }
  created = true;
  return root;
}

}  // namespace

int32_t run(const std::vector<std::string>& arguments, BridgeServiceSet& applicationServices) {
  std::vector<std::string> positional;
  std::optional<std::string> typedRoot;
  bool keep = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--root") {
      if (i + 1 < arguments.size() && !typedRoot) typedRoot = arguments[i + 1];
      ++i;
      continue;
    }
    if (word == "--keep") keep = true;
    if (!word.starts_with("--")) positional.push_back(word);
  }
  if (positional.empty()) {
    line("kaytto: --project-probe <wav> [--root <kansio>] [--keep]");
    return 2;
  }

  Run run;
  run.keep = keep;
  run.wav = positional[0][0] == '/' ? positional[0] : Paths::join(workingDirectory(), positional[0]);
  if (typedRoot) {
    int status = 0;
    auto root = chosenRoot(*typedRoot, run.created, status);
    if (!root) return status;
    run.root = *root;
  } else {
    std::string error;
    auto base = Folders::temporaryBase(&error);
    std::string root = base ? realPath(Paths::join(*base, "TAMBRELIX-project-probe-" + Uuid::make().substr(0, 8))) : "";
    if (!base || FileIO::createDirectories(root)) {
      line("tilapaiskansiota ei voitu luoda: " + (base ? std::string("kansion luonti epaonnistui") : error));
      return 2;
    }
    run.root = root;
    run.created = true;
  }

  run.store = std::make_unique<ProjectStore>(Paths::join(run.root, "projects.json"), [](const std::string&) {});
  run.store->rootOverride = Paths::join(run.root, "Projects");
  if (!run.tree()) return 1;
  run.db = LibraryDatabase::temporary();
  if (!run.regionExports()) {
    run.cleanUp();
    return 1;
  }
  run.scanSection();
  {
    AllowedRoots roots;
    SettingsStore settings(Paths::join(run.root, "settings.json"));
    ProbeServiceSet serviceSet(applicationServices, *run.db);
    serviceSet.calls.projectsFile = Paths::join(run.root, "projects.json");
    BridgeServices services;
    auto bridge =
        NativeBridge::create(serviceSet, roots, settings, services, std::nullopt, Paths::join(run.root, "c.json"));
    run.trashSection(*bridge);
  }
  run.renderCacheSection();
  line(run.failures == 0 ? std::string("project-probe: PASS")
                         : "project-probe: " + std::to_string(run.failures) + " FAIL");
  run.cleanUp();
  return run.failures > 0 ? 1 : 0;
}

}  // namespace ProjectProbe
