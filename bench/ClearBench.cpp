// Emptying a library of realistic names (500,000 rows unless the first argument says otherwise,
// a fifth of them with descriptions), as "New Session" does, beside the sqlite3 shell running the
// same DELETE on a copy of the same file in the same run: once as the schema stands (the
// full-text delete trigger fires per row) and once with that trigger dropped. Also prints how long
// the call holds its caller when the library's queue does the work. Goal: the window is never
// held over 100 ms.
#include "BenchNames.h"
#include "BenchSupport.h"
#include "library/LibraryDatabase.h"
#include "platform/queues/MainQueue.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

void fill(LibraryDatabase& db, int64_t count) {
  std::mt19937 g(11);
  std::string pack;
  db.addFolder("Bench", "/bench");
  const bool first = db.beginFirstFill();
  std::vector<LibraryDatabase::Row> batch;
  for (int64_t i = 0; i < count; ++i) {
    if (i % 400 == 0) pack = BenchNames::packName(g, i / 400);
    LibraryDatabase::Row row;
    row.name = BenchNames::fileName(g, pack, "wav");
    row.folderName = "Bench";
    row.path = "/bench/" + pack + " " + std::to_string(i / 400) + "/" + std::to_string(i) + " " + row.name;
    row.format = "WAV";
    row.sizeBytes = 1000 + int64_t(g() % 100000);
    row.duration = 1;
    row.sampleRate = 44100;
    if (g() % 100 < 22) row.description = BenchNames::pick(g, BenchNames::descriptors()) + " " + pack;
    batch.push_back(std::move(row));
    if (batch.size() == 5000) db.insert(std::exchange(batch, {}));
  }
  db.insert(batch);
  if (first) db.endFirstFill();
}

}  // namespace

int main(int argc, char** argv) {
  MainQueue::adoptCurrentThread();
  const int64_t count = argc > 1 ? std::atoll(argv[1]) : 500000;
  BenchNames::TemporaryFolder folder;
  if (folder.path().empty()) {
    std::puts("ClearBench: no temporary folder");
    return 1;
  }
  const std::string file = folder.file("library.sqlite");
  {
    auto db = LibraryDatabase::atFile(file);
    fill(*db, count);
  }
  auto copy = [&](const std::string& name) {
    std::filesystem::copy_file(file, folder.file(name), std::filesystem::copy_options::overwrite_existing);
    return folder.file(name);
  };
  const std::string perRow = copy("per-row.sqlite"), noTrigger = copy("no-trigger.sqlite");

  auto db = LibraryDatabase::atFile(file);
  const auto began = std::chrono::steady_clock::now();
  bool done = false, ok = false;
  db->removeAllLater([&](bool cleared) { ok = cleared, done = true; });
  const double held = BenchSupport::seconds(began);
  MainQueue::runUntil([&] { return done; }, 3600);
  const double ours = BenchSupport::seconds(began);
  std::printf("clear %lld rows: %.2f s on the library's queue (%s); caller held %.2f ms (goal <= 100 ms)\n",
              static_cast<long long>(count), ours, ok ? "empty" : "FAILED", held * 1000);
  auto shell = [](const std::string& path, const std::string& sql) {
    return BenchSupport::runOnce({"sqlite3", path, sql});
  };
  if (auto t = shell(noTrigger, "DROP TRIGGER files_ad; DELETE FROM files;"))
    std::printf("  sqlite3 shell, DELETE FROM files without the trigger (reference): %.2f s\n", *t);
  else
    std::printf("  sqlite3 shell (reference): not run\n");
  if (argc > 2 && std::string(argv[2]) == "--per-row") {
    if (auto t = shell(perRow, "DELETE FROM files;"))
      std::printf("  sqlite3 shell, DELETE FROM files with the per-row trigger (as before): %.2f s\n", *t);
  }
  return ok ? 0 : 1;
}
