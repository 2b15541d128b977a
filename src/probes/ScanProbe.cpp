#include "probes/ScanProbe.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "library/LibraryDatabase.h"
#include "library/LibraryScanner.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "probes/support/ProbeSupport.h"

namespace ScanProbe {
namespace {

double now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

using ProbeSupport::format;

std::string resolveFolder(const std::string& argument) {
  std::string path = argument;
  if (!path.empty() && path[0] == '~') path = Folders::home() + path.substr(1);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

int64_t scan(const std::string& folder, LibraryDatabase& db) {
  return LibraryScanner::scanFilesystem(folder, Paths::lastComponent(folder), db, 2000);
}

}  // namespace

int scanTest(const std::string& argument) {
  using ProbeSupport::line;
  std::string folder = resolveFolder(argument);
  // The benchmark empties its database twice, so it never runs on the user's library.
  auto db = LibraryDatabase::temporary();
  db->removeAll();
  db->addFolder(Paths::lastComponent(folder), folder);
  line("=== Skannaus: " + folder + " ===");

  double t0 = now();
  int64_t files = scan(folder, *db);
  double phase1 = now() - t0;
  line(format("vaihe 1 (tiedostojarjestelma): %6.2f s  %d tiedostoa  (%.3f ms/tiedosto)", phase1, int(files),
              files >= 1 ? phase1 * 1000 / double(files) : 0.0));

  LibraryDatabase::Query first;
  t0 = now();
  size_t firstCount = db->page(first).size();
  line(format("ensimmainen sivu heti perään:  %6.1f ms  %d rivia", (now() - t0) * 1000, int(firstCount)));

  int64_t waiting = db->countAwaitingMetadata({});
  t0 = now();
  auto report = LibraryScanner::fillMetadataReport(db->pathsAwaitingMetadata(200, {}), *db);
  double phase2 = now() - t0;
  int64_t filled = report.filled;
  line(format("vaihe 2 (aanimetatieto):       %6.2f s  %d rivia  (%.3f ms/tiedosto)", phase2, int(filled),
              filled >= 1 ? phase2 * 1000 / double(filled) : 0.0));
  line(format("  odottaa viela: %d  ->  arvio koko taydennykselle: %.1f min", int(waiting - filled),
              filled >= 1 ? phase2 / double(filled) * double(waiting) / 60 : 0.0));

  t0 = now();
  int64_t again = scan(folder, *db);
  line(format("uudelleenskannaus (ei muutoksia): %6.2f s  %d tiedostoa", now() - t0, int(again)));

  int kept = 0;
  for (const auto& row : db->page(first)) kept += row.metadataLoaded;
  line("  jo luettu aanimetatieto sailyi: " + std::to_string(kept) + "/" + std::to_string(firstCount) + " rivilla");
  db->removeAll();
  return 0;
}

int scanAdd(const std::string& argument) {
  std::string folder = resolveFolder(argument);
  auto library = LibraryDatabase::standard();
  auto& db = *library;
  db.addFolder(Paths::lastComponent(folder), folder);
  int64_t files = scan(folder, db);
  int64_t total = 0;
  while (true) {
    auto paths = db.pathsAwaitingMetadata(200, {});
    if (paths.empty()) break;
    auto report = LibraryScanner::fillMetadataReport(paths, db);
    total += report.filled;
    // Rows whose root is gone come back in every batch; stop once a batch fills nothing.
    if (report.filled == 0) break;
  }
  ProbeSupport::line("skannattu " + std::to_string(files) + " tiedostoa, aanimetatieto luettu " +
                     std::to_string(total) + ":lle");
  return 0;
}

}  // namespace ScanProbe
