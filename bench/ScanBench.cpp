// Scan phase 1 (walk and insert) of a sample library as it lies on a disk: 100,000 audio files
// of mixed formats with realistic names in 1,000 folders of vendor packs (pack, category,
// sub-folder, some nested deeper), beside the files such a tree also holds (analysis sidecars,
// hidden resource forks, MIDI, presets, read-mes, formats the library does not take). Timed
// beside `find DIR -type f -printf '%s %T@\n'` read through a pipe, on the same tree in the same
// run: a first scan of an empty library (until it answers, and until the order indexes it builds
// afterwards are in) and an unchanged rescan. Also printed: the database
// writing the same rows by itself, the floor a first scan cannot go under; of that, the order
// indexes built once the rows are in; and the same writes without the triggers that move the
// library's write generation, which is what those triggers cost. The load average is printed
// at the start and the end: the figures of a busy machine are not those of a quiet one.
// Goals: phase 1 <= 3 x find, unchanged rescan <= 1.5 x find. The tree lives in the private
// temporary folder of the run and is removed afterwards.
#include "BenchNames.h"
#include "BenchSupport.h"
#include "library/LibraryDatabase.h"
#include "library/LibraryScanner.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/formats/SqliteDb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

void touch(const std::string& path) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  if (fd >= 0) close(fd);
}

std::string folderIn(const std::string& parent, const std::string& name) {
  std::string folder = Paths::join(parent, name);
  mkdir(folder.c_str(), 0700);
  return folder;
}

std::string upper(std::string text) {
  for (char& c : text) c = char(std::toupper(uint8_t(c)));
  return text;
}

// The extensions of the audio files, in the shares a mixed library has them.
std::string audioExtension(std::mt19937& g) {
  static const std::pair<const char*, int> shares[] = {{"wav", 70}, {"WAV", 5}, {"aif", 7}, {"aiff", 3},
                                                       {"flac", 5}, {"mp3", 7}, {"m4a", 3}};
  int at = int(g() % 100);
  for (const auto& [extension, share] : shares) {
    if (at < share) return extension;
    at -= share;
  }
  return "wav";
}

// Builds the tree under `root`; returns the rows a scan makes of it.
std::vector<LibraryDatabase::Row> buildTree(const std::string& root, int folders, int perFolder) {
  std::vector<LibraryDatabase::Row> rows;
  std::mt19937 g(3);
  auto audio = [&](const std::string& folder, const std::string& pack, int i) {
    const std::string name = std::to_string(i) + " " + BenchNames::fileName(g, pack, audioExtension(g));
    const std::string path = Paths::join(folder, name);
    touch(path);
    if (g() % 10 < 3) touch(path + ".asd");                      // a DAW's analysis sidecar
    if (g() % 10 == 0) touch(Paths::join(folder, "._" + name));  // a resource fork, hidden
    LibraryDatabase::Row row;
    row.path = path;
    row.name = name;
    row.folderName = "Samples";
    row.format = upper(LibraryScanner::lowercaseExtension(name));
    rows.push_back(std::move(row));
  };
  for (int f = 0; f < folders; ++f) {
    const std::string pack = BenchNames::packName(g, f / 20);
    const std::string packFolder = folderIn(root, pack);
    if (f % 20 == 0) {
      for (const char* file : {"Readme.txt", "License.pdf", "Cover.jpg", ".DS_Store"}) {
        touch(Paths::join(packFolder, file));
      }
      const std::string presets = folderIn(packFolder, "Presets");
      for (int i = 0; i < 20; ++i) touch(Paths::join(presets, "Preset " + std::to_string(i) + ".fxp"));
      // A hidden folder's sounds are never taken.
      const std::string hidden = folderIn(packFolder, ".previews");
      for (int i = 0; i < 5; ++i) touch(Paths::join(hidden, "preview " + std::to_string(i) + ".wav"));
    }
    std::string folder =
        folderIn(packFolder, BenchNames::pick(g, BenchNames::categories()) + "s " + std::to_string(f % 20 / 4));
    folder = folderIn(folder, BenchNames::pick(g, BenchNames::descriptors()) + " " + std::to_string(f % 4));
    touch(Paths::join(folder, ".DS_Store"));
    for (const char* other : {"Loop.ogg", "Loop.rx2", "Kit.nki"}) touch(Paths::join(folder, other));
    if (f % 4 == 0) {
      const std::string midi = folderIn(folder, "MIDI");
      for (int i = 0; i < 10; ++i) touch(Paths::join(midi, "Pattern " + std::to_string(i) + ".mid"));
    }
    // Every fifth folder keeps a third of its sounds two levels further down.
    const std::string deep = f % 5 == 0 ? folderIn(folderIn(folder, "Processed"), "Stems") : folder;
    for (int i = 0; i < perFolder; ++i) audio(i % 3 == 0 ? deep : folder, pack, i);
  }
  return rows;
}

std::string loadAverage() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// Drops the triggers that move the write generation, found by the table they write to; returns
// how many went.
int dropGenerationTriggers(const std::string& file) {
  auto db = SqliteDb::open(file);
  if (!db) return 0;
  std::vector<std::string> names;
  if (auto listed = db->prepare("SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'files' AND sql "
                                "LIKE '%files_state%';")) {
    while (listed->step() == SqliteStatement::Step::row) names.push_back(listed->text(0));
  }
  int dropped = 0;
  for (const auto& name : names) dropped += db->exec("DROP TRIGGER \"" + name + "\";") ? 1 : 0;
  return dropped;
}

// The rows inserted in batches of 2,000 as a first fill, no walk; `indexes` receives the time
// of the order indexes built at its end.
double writeAlone(LibraryDatabase& db, const std::vector<LibraryDatabase::Row>& rows, double& indexes) {
  return BenchSupport::bestOf(1, [&] {
    const bool firstFill = db.beginFirstFill();
    for (size_t at = 0; at < rows.size(); at += 2000) {
      const auto end = rows.begin() + ptrdiff_t(std::min(at + 2000, rows.size()));
      (void)db.insert(std::vector<LibraryDatabase::Row>(rows.begin() + ptrdiff_t(at), end));
    }
    if (firstFill) indexes = BenchSupport::bestOf(1, [&] { db.endFirstFill(); });
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int folders = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int perFolder = 100;
  const int rounds = 3;
  // A folder of this run's own: two runs at once must not share a tree.
  const BenchNames::TemporaryFolder temporary;
  if (temporary.path().empty()) {
    std::puts("ScanBench: no temporary folder");
    return 1;
  }
  const std::string& base = temporary.path();
  // A long root (second argument: its length in bytes) lies below folders of long names; the
  // databases stay in the temporary folder itself, where SQLite can open them.
  std::string root = base;
  const size_t rootBytes = argc > 2 ? size_t(std::atol(argv[2])) : 0;
  while (root.size() + 8 < rootBytes) {
    root = Paths::join(root, std::string(std::min<size_t>(200, rootBytes - root.size() - 8), 'l'));
    mkdir(root.c_str(), 0700);
  }
  root = folderIn(root, "Samples");
  const auto rows = buildTree(root, folders, perFolder);

  // Each round: find, a first scan of an empty library, two unchanged rescans, the same rows
  // written by the database alone, and once more without the generation triggers; the best of
  // each over the rounds.
  const std::string loadBefore = loadAverage();
  const std::vector<std::string> findCommand = {"find", root, "-type", "f", "-printf", "%s %T@\n"};
  std::optional<double> find;
  int64_t listed = 0;
  double first = 1e300, indexed = 1e300, again = 1e300, writes = 1e300, indexes = 1e300, bare = 1e300;
  int64_t found = 0;
  int dropped = 0;
  for (int round = 0; round < rounds; ++round) {
    if (auto t = BenchSupport::runThroughPipe(findCommand, false, &listed)) find = std::min(find.value_or(1e300), *t);
    const std::string file = Paths::join(base, "library-" + std::to_string(round) + ".sqlite");
    {
      auto db = LibraryDatabase::atFile(file);
      db->addFolder("Samples", root);
      const auto began = std::chrono::steady_clock::now();
      found = LibraryScanner::scanFilesystem(root, "Samples", *db, 2000);
      first = std::min(first, BenchSupport::seconds(began));
      // Each look waits for the piece of work ahead of it.
      while (db->fillingFirst()) {
      }
      indexed = std::min(indexed, BenchSupport::seconds(began));
      again =
          std::min(again, BenchSupport::bestOf(2, [&] { LibraryScanner::scanFilesystem(root, "Samples", *db, 2000); }));
    }
    const std::string alone = Paths::join(base, "writes-" + std::to_string(round) + ".sqlite");
    {
      auto db = LibraryDatabase::atFile(alone);
      db->addFolder("Samples", root);
      double built = 1e300;
      writes = std::min(writes, writeAlone(*db, rows, built));
      indexes = std::min(indexes, built);
    }
    const std::string untriggered = Paths::join(base, "bare-" + std::to_string(round) + ".sqlite");
    {
      auto db = LibraryDatabase::atFile(untriggered);
      db->addFolder("Samples", root);
      dropped = dropGenerationTriggers(untriggered);
      double built = 1e300;
      bare = std::min(bare, writeAlone(*db, rows, built));
    }
    for (const auto& used : {file, alone, untriggered}) {
      for (const char* suffix : {"", "-wal", "-shm"}) (void)FileIO::removeFile(used + suffix);
    }
  }
  std::printf("load average:         %s at the start, %s at the end\n", loadBefore.c_str(), loadAverage().c_str());
  std::printf("files:                %lld audio rows of %lld files listed by find, under a root of %zu bytes\n",
              static_cast<long long>(found), static_cast<long long>(listed), root.size());
  if (find) std::printf("find | count lines:  %8.1f ms\n", *find * 1000);
  std::printf("phase 1, first scan:  %8.1f ms", first * 1000);
  if (find) std::printf("  ratio %6.2f (goal <= 3.0)", first / *find);
  std::printf("\n  until indexed:      %8.1f ms", indexed * 1000);
  if (find) std::printf("  ratio %6.2f (the same scan until its order indexes are built)", indexed / *find);
  std::printf("\nunchanged rescan:     %8.1f ms", again * 1000);
  if (find) std::printf("  ratio %6.2f (goal <= 1.5)", again / *find);
  std::printf("\nwrites alone:         %8.1f ms", writes * 1000);
  if (find) std::printf("  ratio %6.2f (the same rows inserted in batches of 2,000, no walk)", writes / *find);
  std::printf("\n  of which indexes:   %8.1f ms", indexes * 1000);
  if (find) std::printf("  ratio %6.2f (the order indexes built once the rows are in)", indexes / *find);
  std::printf("\n  no generation:      %8.1f ms", bare * 1000);
  if (find) std::printf("  ratio %6.2f (the same writes with %d generation triggers dropped)", bare / *find, dropped);
  std::printf("\n");
  return found == int64_t(rows.size()) ? 0 : 1;
}
