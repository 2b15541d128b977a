// Scan phase 1 (walk and insert) of 100,000 files with realistic names in 1,000 folders three
// levels deep (pack, category, sub-folder), and a rescan of the same
// unchanged tree, beside `find DIR -type f -printf '%s %T@\n'` on the same tree in the same run.
// Goals: phase 1 <= 3 x find, unchanged rescan <= 1.5 x find. The tree lives in the private
// temporary folder and is removed afterwards.
#include "BenchNames.h"
#include "BenchSupport.h"
#include "library/LibraryDatabase.h"
#include "library/LibraryScanner.h"
#include "platform/os/FileIO.h"
#include "platform/os/Folders.h"
#include "platform/os/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

int main(int argc, char** argv) {
  const int folders = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int perFolder = 100;
  auto base = Folders::temporaryFolder("TAMBRELIX-bench-scan");
  if (!base) {
    std::puts("ScanBench: no temporary folder");
    return 1;
  }
  // A long root (second argument: its length in bytes) lies below folders of long names; the
  // database stays in the temporary folder itself, where SQLite can open it.
  std::string root = *base;
  const size_t rootBytes = argc > 2 ? size_t(std::atol(argv[2])) : 0;
  while (root.size() + 8 < rootBytes) {
    root = Paths::join(root, std::string(std::min<size_t>(200, rootBytes - root.size() - 8), 'l'));
    mkdir(root.c_str(), 0700);
  }
  root = Paths::join(root, "Samples");
  mkdir(root.c_str(), 0700);
  // Vendor packs of categories of sub-folders, the files named as vendors name them.
  std::mt19937 g(3);
  for (int f = 0; f < folders; ++f) {
    const std::string pack = BenchNames::packName(g, f / 20);
    std::string folder = Paths::join(root, pack);
    mkdir(folder.c_str(), 0700);
    folder = Paths::join(folder, BenchNames::pick(g, BenchNames::categories()) + "s " + std::to_string(f % 20 / 4));
    mkdir(folder.c_str(), 0700);
    folder = Paths::join(folder, BenchNames::pick(g, BenchNames::descriptors()) + " " + std::to_string(f % 4));
    mkdir(folder.c_str(), 0700);
    for (int i = 0; i < perFolder; ++i) {
      const std::string file = Paths::join(folder, std::to_string(i) + " " + BenchNames::fileName(g, pack, "wav"));
      const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
      if (fd >= 0) close(fd);
    }
  }
  const auto find =
      BenchSupport::bestOf(3, std::vector<std::string>{"find", root, "-type", "f", "-printf", "%s %T@\n"});

  auto db = LibraryDatabase::atFile(Paths::join(*base, "library.sqlite"));
  db->addFolder("Samples", root);
  int64_t found = 0;
  const double first =
      BenchSupport::bestOf(1, [&] { found = LibraryScanner::scanFilesystem(root, "Samples", *db, 2000); });
  const double again = BenchSupport::bestOf(3, [&] { LibraryScanner::scanFilesystem(root, "Samples", *db, 2000); });
  std::printf("files:                %lld under a root of %zu bytes\n", static_cast<long long>(found), root.size());
  if (find) std::printf("find:                 %8.1f ms\n", *find * 1000);
  std::printf("phase 1, first scan:  %8.1f ms", first * 1000);
  if (find) std::printf("  ratio %6.2f (goal <= 3.0)", first / *find);
  std::printf("\nunchanged rescan:     %8.1f ms", again * 1000);
  if (find) std::printf("  ratio %6.2f (goal <= 1.5)", again / *find);
  std::printf("\n");
  db.reset();
  FileIO::removeTree(*base).ignore("clean-up of the bench's temporary folder");  // the database's -wal and -shm with it
  return 0;
}
