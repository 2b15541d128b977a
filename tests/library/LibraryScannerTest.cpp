#include "library/LibraryScanner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "platform/files/DirectoryWalker.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/SqliteDb.h"
#include "platform/queues/Clock.h"
#include "support/TempFolder.h"

namespace {

LibraryDatabase::Row awaiting(const std::string& path, const std::string& folder) {
  LibraryDatabase::Row row;
  row.path = path;
  row.name = path.substr(path.rfind('/') + 1);
  row.folderName = folder;
  row.format = "WAV";
  return row;
}

// The walker's folder opener refuses folders named "locked" with this error.
int lockedError = 0;

int refuseLocked(int dirfd, const char* name, int flags) {
  if (std::strcmp(name, "locked") == 0) {
    errno = lockedError;
    return -1;
  }
  return ::openat(dirfd, name, flags);
}

}  // namespace

TEST(LibraryScanner, ScansLeaveTheOnlineFoldersToTheirSources) {
  const std::string music = Folders::musicFolder();
  const std::string originals = LibraryScanner::onlineOriginalsFolder("commons");
  EXPECT_EQ(originals, Folders::dataHome() + "/TAMBRELIX/online/commons/originals");
  EXPECT_EQ(
      LibraryScanner::onlineDownloadFolders(),
      (std::vector<std::string>{music + "/TAMBRELIX/Freesound", music + "/TAMBRELIX/Wikimedia Commons", originals}));
  // Library folders high enough to hold the online folders: each takes only its own file.
  struct Case {
    std::string root;
    std::vector<std::string> online;
  };
  const Case cases[] = {
      {Folders::home(), {music + "/TAMBRELIX/Freesound/a.wav", music + "/TAMBRELIX/Wikimedia Commons/b.wav"}},
      {Folders::dataHome(), {originals + "/Bell.wav"}},
      {Folders::cacheHome(), {Folders::cacheHome() + "/TAMBRELIX/online/commons/c.wav"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> files = c.online;
    files.push_back(c.root + "/kept.wav");
    for (const auto& file : files) {
      ASSERT_FALSE(FileIO::createDirectories(Paths::parent(file)));
      ASSERT_FALSE(FileIO::writeAtomically(file, "x"));
    }
    auto db = LibraryDatabase::temporary();
    db->reconcileFolders({{"Root", c.root}});
    EXPECT_EQ(LibraryScanner::scanFilesystem(c.root, "Root", *db, 2000), 1) << c.root;
    EXPECT_TRUE(db->row(c.root + "/kept.wav")) << c.root;
    for (const auto& file : files) ASSERT_FALSE(FileIO::removeFile(file));
  }
}

TEST(LibraryScanner, PhaseOneTakesRegularFilesOfTheInnermostRoot) {
  TempFolder root;
  ASSERT_FALSE(FileIO::createDirectories(root.file("folder.wav")));
  ASSERT_FALSE(FileIO::createDirectories(root.file("inner")));
  ASSERT_FALSE(FileIO::createDirectories(root.file(".hidden")));
  root.write("a.WAV", "x");
  root.write("skip.ogg", "x");
  root.write(".dot.wav", "x");
  root.write(".hidden/h.wav", "x");
  root.write("inner/b.wav", "x");
  auto db = LibraryDatabase::temporary();
  db->reconcileFolders({{"Outer", root.path()}, {"Inner", root.file("inner")}});
  EXPECT_EQ(LibraryScanner::scanFilesystem(root.path(), "Outer", *db, 2000), 1);
  EXPECT_EQ(LibraryScanner::scanFilesystem(root.file("inner"), "Inner", *db, 2000), 1);
  auto counts = db->folderCounts();
  EXPECT_EQ(counts, (std::map<std::string, int64_t>{{"Inner", 1}, {"Outer", 1}}));
  EXPECT_EQ(db->row(root.file("a.WAV"))->format, "WAV");
  // A rescan of the outer root leaves the inner root's file alone.
  LibraryScanner::scanFilesystem(root.path(), "Outer", *db, 2000);
  EXPECT_EQ(db->row(root.file("inner/b.wav"))->folderName, "Inner");
}

TEST(LibraryScanner, OuterRescanNeverPrunesRowsOfANestedRoot) {
  struct Case {
    const char* name;
    const char* outerName;
    const char* innerName;
    const char* rowFolder;  // folder name the inner file's row was stored under
  } cases[] = {
      {"two nested roots with one name", "Same", "Same", "Same"},
      {"row indexed by the outer root before the inner one was added", "Outer", "Inner", "Outer"},
  };
  for (const auto& c : cases) {
    TempFolder root;
    ASSERT_FALSE(FileIO::createDirectories(root.file("inner")));
    root.write("a.wav", "x");
    std::string inner = root.write("inner/b.wav", "x");
    auto db = LibraryDatabase::temporary();
    db->reconcileFolders({{c.outerName, root.path()}, {c.innerName, root.file("inner")}});
    db->insert({awaiting(inner, c.rowFolder)});
    db->setFavorite(inner, true);
    LibraryScanner::scanFilesystem(root.path(), c.outerName, *db, 2000);
    auto row = db->row(inner);
    ASSERT_TRUE(row) << c.name;
    EXPECT_TRUE(row->favorite) << c.name;
    EXPECT_TRUE(db->row(root.file("a.wav"))) << c.name;
  }
}

// A folder the rescan cannot open is no proof that its files are gone: their rows stay, with
// the user's favourite and description, and the scan says which folder it could not check.
TEST(LibraryScanner, RescanKeepsTheRowsOfAFolderItCannotRead) {
  for (int error : {EACCES, EMFILE}) {
    SCOPED_TRACE(std::strerror(error));
    TempFolder root;
    ASSERT_FALSE(FileIO::createDirectories(root.file("locked")));
    ASSERT_FALSE(FileIO::createDirectories(root.file("gone")));
    root.write("a.wav", "x");
    const std::string kept = root.write("locked/b.wav", "x");
    const std::string removed = root.write("gone/c.wav", "x");
    auto db = LibraryDatabase::temporary();
    db->reconcileFolders({{"R", root.path()}});
    ASSERT_EQ(LibraryScanner::scanFilesystem(root.path(), "R", *db, 2000), 3);
    db->setFavorite(kept, true);
    db->setDescription(kept, "kick");
    ASSERT_FALSE(FileIO::removeTree(root.file("gone")));

    lockedError = error;
    DirectoryWalker::setFolderOpener(refuseLocked);
    LibraryScanner::Progress last;
    LibraryScanner::scanFilesystem(root.path(), "R", *db, 2000, {}, [&](const auto& p) { last = p; });
    DirectoryWalker::setFolderOpener(nullptr);

    auto row = db->row(kept);
    ASSERT_TRUE(row) << "rows of the unreadable folder were pruned";
    EXPECT_TRUE(row->favorite);
    EXPECT_EQ(row->description, "kick");
    EXPECT_FALSE(db->row(removed)) << "a file that is gone keeps its row";
    EXPECT_TRUE(db->row(root.file("a.wav")));
    EXPECT_TRUE(last.finished);
    EXPECT_EQ(last.unreadable, std::vector<std::string>{root.file("locked")});
    EXPECT_EQ(last.uncheckedRows, 1);
  }
}

TEST(LibraryScanner, PhaseOneReportsBatchesAndTheEnd) {
  TempFolder root;
  for (int i = 0; i < 5; ++i) root.write("f" + std::to_string(i) + ".wav", "x");
  auto db = LibraryDatabase::temporary();
  std::vector<LibraryScanner::Progress> reports;
  LibraryScanner::scanFilesystem(root.path(), "R", *db, 2, {}, [&](const auto& p) { reports.push_back(p); });
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].written, 2);
  EXPECT_EQ(reports[1].written, 4);
  EXPECT_TRUE(reports[2].finished);
  EXPECT_EQ(reports[2].total, 5);
}

// The walk goes on while the queue writes earlier batches: whatever the batch size, every file
// gets its row once, a rescan writes exactly the changed and new files and prunes the gone one.
TEST(LibraryScanner, BatchesWrittenBehindTheWalkLoseAndRepeatNoRow) {
  for (int64_t batchSize : {1, 2, 3, 7, 2000}) {
    SCOPED_TRACE(batchSize);
    TempFolder root;
    std::vector<std::string> files;
    for (int i = 0; i < 7; ++i) files.push_back(root.write((i % 2 ? "a/" : "b/c/") + std::to_string(i) + ".wav", "x"));
    root.write("b/notes.txt", "x");
    auto db = LibraryDatabase::temporary();
    db->reconcileFolders({{"R", root.path()}});
    int64_t reports = 0;
    EXPECT_EQ(LibraryScanner::scanFilesystem(root.path(), "R", *db, batchSize, {}, [&](const auto&) { ++reports; }), 7);
    EXPECT_EQ(reports, 7 / batchSize + 1);
    EXPECT_EQ(db->folderCounts(), (std::map<std::string, int64_t>{{"R", 7}}));

    // Two files changed, one gone, two new.
    const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    for (int i : {1, 4}) ASSERT_EQ(utimensat(AT_FDCWD, files[size_t(i)].c_str(), later, 0), 0);
    ASSERT_FALSE(FileIO::removeFile(files[6]));
    files.pop_back();
    files.push_back(root.write("a/new.wav", "x"));
    files.push_back(root.write("new.wav", "x"));
    EXPECT_EQ(LibraryScanner::scanFilesystem(root.path(), "R", *db, batchSize), 8);
    EXPECT_EQ(db->folderCounts(), (std::map<std::string, int64_t>{{"R", 8}}));
    for (const auto& file : files) EXPECT_TRUE(db->row(file)) << file;
    for (int i : {1, 4}) EXPECT_EQ(db->row(files[size_t(i)])->modifiedAt, 2000000000.0);
  }
}

// A first scan answers once its rows are written and builds the order indexes afterwards on the
// library's queue. Whatever comes next (nothing, the first scan of another folder while they are
// built, or the library closing), the library ends with every order index and every row.
TEST(LibraryScanner, AFirstScanLeavesEveryOrderIndexBehindIt) {
  auto orderIndexes = [](const std::string& file) {
    std::set<std::string> names;
    auto db = SqliteDb::open(file);
    auto statement = db->prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL;");
    while (statement && statement->step() == SqliteStatement::Step::row) names.insert(statement->text(0));
    return names;
  };
  TempFolder reference;
  LibraryDatabase::atFile(reference.file("lib.sqlite"));
  const auto every = orderIndexes(reference.file("lib.sqlite"));
  ASSERT_FALSE(every.empty());

  using Next =
      std::function<void(std::unique_ptr<LibraryDatabase>&, const std::string& file, const std::string& other)>;
  const std::pair<const char*, Next> cases[] = {
      {"nothing", [](auto&, const auto&, const auto&) {}},
      {"another folder's first scan",
       [](auto& db, const auto&, const auto& other) {
         EXPECT_EQ(LibraryScanner::scanFilesystem(other, "S", *db, 50), 40);
       }},
      {"the library closing",
       [](auto& db, const auto& file, const auto&) {
         db.reset();
         db = LibraryDatabase::atFile(file);
       }},
  };
  for (const auto& [name, next] : cases) {
    SCOPED_TRACE(name);
    TempFolder folder;
    for (int i = 0; i < 300; ++i)
      folder.write("r/" + std::to_string(i % 7) + "/take " + std::to_string(i) + ".wav", "x");
    for (int i = 0; i < 40; ++i) folder.write("s/loop " + std::to_string(i) + ".wav", "x");
    const std::string file = folder.file("lib.sqlite");
    auto db = LibraryDatabase::atFile(file);
    db->reconcileFolders({{"R", folder.file("r")}, {"S", folder.file("s")}});
    EXPECT_EQ(LibraryScanner::scanFilesystem(folder.file("r"), "R", *db, 50), 300);
    next(db, file, folder.file("s"));
    // Each look waits for the piece of work ahead of it.
    for (int i = 0; i < 100 && db->fillingFirst(); ++i) {
    }
    EXPECT_FALSE(db->fillingFirst());
    EXPECT_EQ(orderIndexes(file), every);
    EXPECT_EQ(db->folderCounts()["R"], 300);
    EXPECT_TRUE(db->row(folder.file("r/3/take 10.wav")));
  }
}

// A scan stopped mid-walk writes the rows of every file it met (in batches sent, and in the one
// it was filling) and prunes nothing; the next scan finishes the work.
TEST(LibraryScanner, ACancelledWalkKeepsWhatItMetAndPrunesNothing) {
  TempFolder root;
  for (int i = 0; i < 20; ++i) root.write("f/" + std::to_string(i / 5) + "/" + std::to_string(i) + ".wav", "x");
  const std::string gone = root.file("gone.wav");
  auto db = LibraryDatabase::temporary();
  db->reconcileFolders({{"R", root.path()}});
  ASSERT_TRUE(db->insert({awaiting(gone, "R")}));
  int asked = 0;
  LibraryScanner::Progress last;
  const int64_t met = LibraryScanner::scanFilesystem(
      root.path(), "R", *db, 3, [&] { return ++asked > 16; }, [&](const auto& p) { last = p; });
  EXPECT_GT(met, 3);
  EXPECT_LT(met, 20);
  EXPECT_TRUE(last.finished);
  EXPECT_EQ(last.written, met);
  EXPECT_EQ(db->folderCounts(), (std::map<std::string, int64_t>{{"R", met + 1}}));
  EXPECT_TRUE(db->row(gone));

  EXPECT_EQ(LibraryScanner::scanFilesystem(root.path(), "R", *db, 3), 20);
  EXPECT_EQ(db->folderCounts(), (std::map<std::string, int64_t>{{"R", 20}}));
  EXPECT_FALSE(db->row(gone));
}

// Rows of files that vanished go in pieces of the batch size, so the database is free for
// others (the page's queries wait for it on the main thread) between pieces: a reader never
// waits for the whole pruning.
// Its verdict compares waits with the scan's own time, so it runs as the timing entry.
TEST(LibraryScannerTiming, PruningManyVanishedRowsLetsOtherUsersIn) {
  if (!std::getenv("TAMBRELIX_TIMING_TESTS")) GTEST_SKIP() << "runs as the timing entry";
  TempFolder root;
  root.write("kept.wav", "x");
  auto db = LibraryDatabase::temporary();
  db->reconcileFolders({{"R", root.path()}});
  std::vector<LibraryDatabase::Row> gone;
  for (int i = 0; i < 5000; ++i) gone.push_back(awaiting(root.file("gone" + std::to_string(i) + ".wav"), "R"));
  ASSERT_TRUE(db->insert(gone));
  std::atomic<bool> scanning{true};
  double longestWait = 0;
  std::thread reader([&] {
    while (scanning) {
      const double start = Clock::monotonicSeconds();
      db->row(root.file("kept.wav"));
      longestWait = std::max(longestWait, Clock::monotonicSeconds() - start);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const double start = Clock::monotonicSeconds();
  EXPECT_EQ(LibraryScanner::scanFilesystem(root.path(), "R", *db, 250), 1);
  const double scan = Clock::monotonicSeconds() - start;
  scanning = false;
  reader.join();
  EXPECT_EQ(db->folderCounts(), (std::map<std::string, int64_t>{{"R", 1}}));
  EXPECT_LT(longestWait, scan / 4) << "scan " << scan << " s";
}

TEST(LibraryScanner, MetadataPhaseKeepsUnreadableFilesWithUserData) {
  TempFolder root;
  std::string good = root.write("good.mp3", "x");
  std::string broken = root.write("broken.wav", "x");
  std::string favourite = root.write("fav.wav", "x");
  std::string deleted = root.file("deleted.wav");
  std::string offline = "/media/offline-disk/x.wav";
  auto db = LibraryDatabase::temporary();
  db->reconcileFolders({{"R", root.path()}, {"Off", "/media/offline-disk"}});
  db->insert({awaiting(good, "R"), awaiting(broken, "R"), awaiting(favourite, "R"), awaiting(deleted, "R"),
              awaiting(offline, "Off")});
  db->setFavorite(favourite, true);
  auto reader = [&](const std::string& path) -> std::optional<LibraryScanner::AudioProperties> {
    if (path == good) return LibraryScanner::AudioProperties{44100, 44100, 2, 0};
    return std::nullopt;
  };
  auto report = LibraryScanner::fillMetadataReport({good, broken, favourite, deleted, offline}, *db, reader,
                                                   [](const std::string&) { return std::string("desc"); });
  EXPECT_EQ(report.filled, 1);
  EXPECT_EQ(report.deferred, (std::vector<std::string>{favourite, offline}));
  EXPECT_EQ(report.removedUnplayable, 2);
  auto row = db->row(good);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->bitDepth, 32);
  EXPECT_EQ(row->duration, 1.0);
  EXPECT_EQ(row->description, "desc");
  EXPECT_FALSE(db->row(broken));
  EXPECT_FALSE(db->row(deleted));
  EXPECT_TRUE(db->row(favourite));
  EXPECT_TRUE(db->row(offline));
}

TEST(LibraryScanner, ReportsWritesTheDatabaseRefuses) {
  TempFolder root;
  std::vector<std::string> files;
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) files.push_back(root.write(name, "x"));
  auto db = LibraryDatabase::temporary();
  db->reconcileFolders({{"R", root.path()}});
  {
    // Another connection holds the write lock for the whole scan.
    auto other = SqliteDb::open(db->fileURL());
    ASSERT_TRUE(other && other->exec("BEGIN IMMEDIATE;"));
    LibraryScanner::Progress last;
    int64_t stored = LibraryScanner::scanFilesystem(root.path(), "R", *db, 2000, {}, [&](const auto& p) { last = p; });
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(last.written, 0);
    EXPECT_EQ(last.failedWrites, 3);
    ASSERT_TRUE(other->exec("ROLLBACK;"));
  }
  EXPECT_FALSE(db->row(files[0]));
  EXPECT_EQ(LibraryScanner::scanFilesystem(root.path(), "R", *db, 2000), 3);

  // Phase 2: the metadata update is refused, so the rows stay awaiting and are tried again. The
  // library may still be filling its full-text index: the trigger waits its turn.
  auto refusing = SqliteDb::open(db->fileURL());
  refusing->setBusyTimeout(5000);
  ASSERT_TRUE(
      refusing->exec("CREATE TRIGGER refuse BEFORE UPDATE ON files BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  auto reader = [](const std::string&) -> std::optional<LibraryScanner::AudioProperties> {
    return LibraryScanner::AudioProperties{44100, 44100, 2, 16};
  };
  auto report = LibraryScanner::fillMetadataReport(files, *db, reader, [](const std::string&) { return ""; });
  EXPECT_EQ(report.filled, 0);
  EXPECT_EQ(report.failedWrites, 3);
  EXPECT_EQ(db->pathsAwaitingMetadata(10, {}).size(), 3u);
}

TEST(LibraryScanner, BitDepthRule) {
  EXPECT_EQ(LibraryScanner::bitDepthFor("/a.MP3", 16), 32);
  EXPECT_EQ(LibraryScanner::bitDepthFor("/a.flac", 0), 32);
  EXPECT_EQ(LibraryScanner::bitDepthFor("/a.wav", 24), 24);
}
