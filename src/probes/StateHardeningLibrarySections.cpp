/*
 * Plays out two ways of losing a disk against real folders and a temporary library database,
 * reporting through the caller's check callback. Removing the folder tree above a library root
 * stands in for the unplugged disk, and writing or creating it again stands in for its return. The
 * first section follows rescans, favourites and offline detection; the second follows the metadata
 * fill and the batches that feed it. Within a section each step builds on the disk and database
 * state left by the one before, so the steps cannot be reordered.
 */
#include "probes/StateHardeningLibrarySections.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "library/LibraryDatabase.h"
#include "library/LibraryScanner.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "probes/support/ProbeChecks.h"
#include "probes/support/ProbeSupport.h"
#include "sessions/OfflineRecheck.h"

namespace StateHardeningLibrarySections {
namespace {

using Counts = std::map<std::string, int64_t>;
using PathList = std::vector<std::string>;

// Every file is one byte: the first phase records it by name and attributes only, and the
// fill finds nothing it can decode.
void writeFiles(const std::string& folder, const PathList& names) {
  // Creates the folder as well, which is how a removed disk comes back later with the same paths.
  ProbeSupport::require(FileIO::createDirectories(folder));
  for (const auto& name : names) ProbeSupport::require(FileIO::writeAtomically(Paths::join(folder, name), "x"));
}

int64_t scan(const std::string& folder, const std::string& name, LibraryDatabase& db) {
  return LibraryScanner::scanFilesystem(folder, name, db, 2000);
}

// The folder's row paths in ascending order.
PathList rowPaths(LibraryDatabase& db, const std::string& folderName) {
  PathList paths;
  for (const auto& [path, mtime] : db.knownModifiedTimes(folderName, std::nullopt)) paths.push_back(path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// None means the folder has no entry in the counts at all, which is how the fill section
// recognises that its rows are gone.
std::optional<int64_t> countOf(const Counts& counts, const std::string& name) {
  auto it = counts.find(name);
  return it == counts.end() ? std::nullopt : std::optional<int64_t>(it->second);
}

// A missing row counts as not favourite, so one call tests both that the row survived and that its
// mark did.
bool isFavourite(LibraryDatabase& db, const std::string& path) {
  auto row = db.row(path);
  return row && row->favorite;
}

std::set<std::string> asSet(const PathList& paths) { return {paths.begin(), paths.end()}; }

}  // namespace

void diskUnplugged(const std::string& probeFolder, const StateCheck& check, std::string& databaseFile) {
  ProbeSupport::line("state-hardening: (5) levy irti kesken ajon");
  const std::string disk = Paths::join(probeFolder, "Disk");
  const std::string sounds = Paths::join(disk, "Sounds");
  const std::string name = "Disk Sounds";
  writeFiles(sounds, {"a.wav", "b.wav"});
  auto db = LibraryDatabase::temporary();
  databaseFile = db->fileURL();
  (void)db->addFolder(name, sounds);
  (void)scan(sounds, name, *db);
  const PathList rows = rowPaths(*db, name);
  // Guarded because front() on an empty list is undefined; if the scan recorded nothing, the
  // checks below report it.
  const std::string first = rows.empty() ? "" : rows.front();
  (void)db->setFavorite(first, true);
  // Asks the database anew at each call, so the same expression can be compared before and after
  // every change.
  auto count = [&] { return countOf(db->folderCounts(), name); };
  using OfflineRecheck::newlyOffline;

  check("levy kiinni: 2 tiedostoa, suosikki asetettu", count() == 2 && isFavourite(*db, first), first);
  check("juuri tavoitettavissa kun levy on paikallaan", FileIO::isDirectory(sounds), "");
  check("offline-seuranta: ei muutosta kun kaikki paikallaan", newlyOffline({sounds}, {}).empty(), "");

  // Removes the parent of the library root, so the root itself is missing and not merely empty.
  ProbeSupport::require(FileIO::removeTree(disk));
  check("juurta ei enaa ole", !FileIO::isDirectory(sounds), "");

  // The scan of a missing root must report 0 files and yet leave the 2 rows: an absent root is no
  // evidence that its files were deleted.
  const int64_t n = scan(sounds, name, *db);
  check("skannaus puuttuvaan juureen ei poista rivejaan (FSEvents-unmount-tapahtuma)", n == 0 && count() == 2,
        std::to_string(n) + " " + ProbeChecks::describe(db->folderCounts()));
  check("suosikkimerkinta sailyy irrotuksen yli", isFavourite(*db, first), "");
  PathList folderPaths;
  for (const auto& folder : db->folders()) folderPaths.push_back(folder.path);
  check("kansiokirjaus pysyy kirjastossa", folderPaths == PathList{sounds}, "");
  // The second argument lists the roots already known to be offline. With none known the missing
  // root is reported; with the root itself in that list, as in the next check, nothing is.
  check("katoaminen havaitaan todellisesta tilasta (vasta nyt offline)", newlyOffline({sounds}, {}) == PathList{sounds},
        "");
  check("jo offline-merkitty ei ilmoitu uudelleen", newlyOffline({sounds}, {sounds}).empty(), "");
  check("tietoturvasyysta hylatty polku (/ ja suhteellinen) ei ole 'katoamassa'",
        newlyOffline({"/", "relative/x"}, {}).empty(), "");

  // The third file proves that the scan after the return does real work: the count has to go from
  // 2 to 3, while a.wav keeps its old path and with it the favourite.
  writeFiles(sounds, {"a.wav", "b.wav", "c.wav"});
  check("paluu havaitaan", OfflineRecheck::nowAvailable({sounds}) == PathList{sounds}, "");

  (void)scan(sounds, name, *db);
  check("paluun jalkeen skannaus toimii normaalisti (3 tiedostoa), suosikki tallessa",
        count() == 3 && isFavourite(*db, first), ProbeChecks::describe(db->folderCounts()));
}

void backgroundFill(const std::string& probeFolder, const StateCheck& check, std::string& databaseFile) {
  ProbeSupport::line("state-hardening: (6) taustataydennys ja levyn irrotus");
  const std::string disk = Paths::join(probeFolder, "Disk2");
  const std::string disk2 = Paths::join(disk, "Sounds");
  const std::string fixed = Paths::join(probeFolder, "Fixed/Sounds");
  writeFiles(disk2, {"a.wav", "b.wav"});
  writeFiles(fixed, {"broken.wav", "gone.wav"});
  auto db2 = LibraryDatabase::temporary();
  databaseFile = db2->fileURL();
  (void)db2->addFolder("Disk2", disk2);
  (void)db2->addFolder("Fixed", fixed);
  (void)scan(disk2, "Disk2", *db2);
  (void)scan(fixed, "Fixed", *db2);
  // Taken while the disk is still present; these paths are later handed to the fill after their
  // files have gone.
  const PathList diskPaths = rowPaths(*db2, "Disk2");
  const PathList fixedPaths = rowPaths(*db2, "Fixed");
  const std::string first = diskPaths.empty() ? "" : diskPaths.front();
  (void)db2->setFavorite(first, true);
  // Computed afresh at each call from the database and the roots reachable at that moment, so the
  // result changes as folders come and go below.
  auto batch = [&] { return LibraryScanner::nextSweepBatch(*db2, 200, {}); };
  auto counts = [&] { return db2->folderCounts(); };
  auto diskRows = [&] { return countOf(counts(), "Disk2"); };

  // Two rows from each folder, 2 + 2 = 4, since scanning alone fills in no metadata.
  const int64_t awaiting = db2->countAwaitingMetadata({});
  check("taydennys: 4 riviä odottaa metatietoa", awaiting == 4, std::to_string(awaiting));

  // The disk goes between collecting the paths and filling them, as when it is pulled out in the
  // middle of a sweep.
  ProbeSupport::require(FileIO::removeTree(disk));
  const auto rep = LibraryScanner::fillMetadataReport(diskPaths, *db2);
  check("irti olevan levyn rivit eivat poistu taydennyksessa (suosikki tallessa)",
        diskRows() == 2 && isFavourite(*db2, first), ProbeChecks::describe(counts()));
  // Compared as sets, because the order in which the fill defers paths does not matter.
  check("irti olevan levyn polut raportoidaan jaetuiksi", asSet(rep.deferred) == asSet(diskPaths),
        ProbeChecks::describe(rep.deferred));

  // Rows that stay but can never be filled would be offered again in every batch, so the batch has
  // to leave out unreachable roots for a sweep to end.
  const PathList skipping = batch();
  const bool onlyFixed = std::all_of(skipping.begin(), skipping.end(), [&](const std::string& path) {
    return std::find(fixedPaths.begin(), fixedPaths.end(), path) != fixedPaths.end();
  });
  // all_of is also true for an empty batch; the count of 2, the rows of the folder still present,
  // makes sure there is work left.
  const bool ok4 = onlyFixed && db2->countAwaitingMetadata(LibraryScanner::unreachableRootPrefixes(*db2)) == 2;
  check("levyn rivit rajataan pois seuraavasta erasta (ei ikuista silmukkaa)", ok4,
        ok4 ? "" : ProbeChecks::describe(batch()));

  // The other file of this folder stays on disk but cannot be decoded, so the next fill meets both
  // an unreadable and a deleted file under a reachable root.
  auto gone = std::find_if(fixedPaths.begin(), fixedPaths.end(),
                           [](const std::string& path) { return path.ends_with("gone.wav"); });
  FileIO::removeFile(gone == fixedPaths.end() ? "/nonexistent" : *gone)
      .ignore("the checks below tell whether the file went");
  // Here the root is present, so both rows are removed and nothing is deferred, the opposite of
  // what happened to the disk's rows.
  const auto rep2 = LibraryScanner::fillMetadataReport(batch(), *db2);
  check("paikallaan olevan juuren lukukelvoton ja poistettu tiedosto poistetaan kuten ennen",
        !countOf(counts(), "Fixed") && rep2.deferred.empty(),
        ProbeChecks::describe(counts()) + " " + ProbeChecks::describe(rep2.deferred));
  check("levyn rivit yha tallessa kun muu on siivottu", diskRows() == 2, ProbeChecks::describe(counts()));
  const PathList last = batch();
  check("kaikki levyn rivit pois erasta -> tyhja era, sweep paattyy", last.empty(), ProbeChecks::describe(last));

  // Only the empty folder returns, without its files: a reachable root is enough to put its rows
  // back in the queue.
  ProbeSupport::require(FileIO::createDirectories(disk2));
  const bool ok8 = asSet(batch()) == asSet(diskPaths);
  check("levyn palattua rivit ovat taas taydennysjonossa", ok8, ok8 ? "" : ProbeChecks::describe(batch()));
}

}  // namespace StateHardeningLibrarySections
