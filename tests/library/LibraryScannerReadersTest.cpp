#include "library/LibraryScanner.h"

#include "support/AudioFixtures.h"
#include "support/LongPaths.h"
#include "support/TempFolder.h"
#include "support/WatchedFifo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

using namespace AudioFixtures;

TEST(LibraryScannerReaders, FilesWithLongPathsAreScannedReadAndKept) {
  TempFolder root;
  // A WAV with a LIST/INFO comment, so the description reader has something to find.
  write(root.file("src.wav"), testSignal(1, 4410));
  ASSERT_TRUE(run("cd " + root.path() +
                  " && ffmpeg -nostdin -v error -y -i src.wav -c:a pcm_s16le "
                  "-metadata comment=deep tagged.wav && sox -D src.wav -b 16 plain.aif && rm src.wav"));
  std::vector<std::string> paths;
  for (size_t bytes : {size_t(1100), size_t(5000)}) {
    const std::string base = root.file(std::to_string(bytes));
    mkdir(base.c_str(), 0700);
    const std::string deep = LongPaths::makeDeepFolder(base, bytes);
    for (const char* name : {"tagged.wav", "plain.aif"}) {
      ASSERT_TRUE(run("cp " + root.file(name) + " " + root.file("copy")));
      ASSERT_TRUE(LongPaths::moveInto(root.file("copy"), deep, name));
      paths.push_back(deep + "/" + name);
    }
  }
  ASSERT_TRUE(run("rm " + root.file("tagged.wav") + " " + root.file("plain.aif")));
  auto db = LibraryDatabase::temporary();
  db->reconcileFolders({{"Deep", root.path()}});
  EXPECT_EQ(LibraryScanner::scanFilesystem(root.path(), "Deep", *db, 2000), 4);
  auto report = LibraryScanner::fillMetadataReport(paths, *db);
  EXPECT_EQ(report.filled, 4);
  for (const auto& path : paths) {
    SCOPED_TRACE(path.substr(path.size() - 60));
    auto row = db->row(path);
    ASSERT_TRUE(row) << "a readable file was removed";
    EXPECT_DOUBLE_EQ(row->duration, 0.1);
    if (path.ends_with(".wav")) {
      EXPECT_EQ(row->description, "deep");
    }
  }
}

TEST(LibraryScannerReaders, FifoNamedAsAudioIsNeverWaitedOn) {
  TempFolder root;
  WatchedFifo fifo(root.file("fifo.wav"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(LibraryScanner::readAudioProperties(fifo.path()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "blocked on the FIFO";
}
