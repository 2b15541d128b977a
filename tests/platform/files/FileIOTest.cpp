/*
 * Exercises the file helpers on real files in temporary folders: removal that stops at links,
 * writes and copies that replace a file whole or refuse, the sweep of leftover temporaries, and
 * opening that does not block. Many of these calls return an error or nothing, so EXPECT_FALSE on
 * them means success. Two tests work as a pair: one starts the other in a child process, through
 * an environment variable, to see how it exits.
 */
#include "platform/files/FileIO.h"

#include "platform/files/Paths.h"
#include "support/LongPaths.h"
#include "support/TempFolder.h"
#include "support/TestChild.h"
#include "support/WatchedFifo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// A folder "victim" with a file, and a folder "work" that links to it in several ways.
struct LinkFixture {
  // Must stay the first member: the two paths below are built from it.
  TempFolder temp;
  std::string victim = temp.file("victim");
  std::string work = temp.file("work");
  LinkFixture() {
    mkdir(victim.c_str(), 0700);
    temp.write("victim/keep.txt", "keep");
    mkdir(work.c_str(), 0700);
    temp.write("work/plain.txt", "x");
    mkdir((work + "/sub").c_str(), 0700);
    symlink(victim.c_str(), (work + "/sub/folderLink").c_str());
    symlink((victim + "/keep.txt").c_str(), (work + "/fileLink").c_str());
  }
  bool victimIntact() const { return FileIO::isRegularFile(victim + "/keep.txt"); }
};

}  // namespace

TEST(FileIO, RemoveTreeNeverFollowsALink) {
  LinkFixture f;
  EXPECT_FALSE(FileIO::removeTree(f.work));
  EXPECT_FALSE(FileIO::existsNoFollow(f.work));
  EXPECT_TRUE(f.victimIntact());

  // A link given as the tree itself is removed as a link.
  std::string link = f.temp.file("topLink");
  symlink(f.victim.c_str(), link.c_str());
  EXPECT_FALSE(FileIO::removeTree(link));
  EXPECT_FALSE(FileIO::existsNoFollow(link));
  EXPECT_TRUE(f.victimIntact());
}

TEST(FileIO, EmptyFolderNeverFollowsALink) {
  LinkFixture f;
  EXPECT_FALSE(FileIO::emptyFolder(f.work));
  EXPECT_TRUE(FileIO::isDirectory(f.work));
  EXPECT_EQ(FileIO::list(f.work)->size(), 0u);
  EXPECT_TRUE(f.victimIntact());

  // A link to a folder is refused rather than emptied through.
  std::string link = f.temp.file("topLink");
  symlink(f.victim.c_str(), link.c_str());
  EXPECT_TRUE(FileIO::emptyFolder(link));
  EXPECT_TRUE(f.victimIntact());
}

TEST(FileIO, AtomicJsonWriteIsPrettyAndReplaces) {
  TempFolder temp;
  std::string path = temp.file("a.json");
  EXPECT_FALSE(FileIO::writeJsonAtomically(path, {{"k", 1}}));
  EXPECT_FALSE(FileIO::writeJsonAtomically(path, {{"k", 2}}));
  // The second write wins, indented by two spaces and ended with a newline.
  EXPECT_EQ(*FileIO::read(path), "{\n  \"k\": 2\n}\n");
  EXPECT_EQ(FileIO::list(temp.path())->size(), 1u);  // no temporary left behind
  // The parent folder does not exist and is not made for the caller, so the write fails.
  EXPECT_TRUE(FileIO::writeAtomically(temp.file("missing/a.json"), "x"));
}

TEST(FileIO, CopyAndRenameNeverReplace) {
  TempFolder temp;
  std::string a = temp.write("a", "A");
  std::string b = temp.write("b", "B");
  EXPECT_TRUE(FileIO::copyFile(a, b));
  EXPECT_TRUE(FileIO::renameNoReplace(a, b));
  EXPECT_EQ(*FileIO::read(b), "B");
  // Works only because the refused copy and rename above left the source where it was.
  EXPECT_FALSE(FileIO::renameNoReplace(a, temp.file("c")));
  EXPECT_EQ(*FileIO::read(temp.file("c")), "A");
  EXPECT_FALSE(FileIO::existsNoFollow(a));
}

TEST(FileIO, ReplaceWithCopyNeverLeavesTheTargetHalfWritten) {
  TempFolder temp;
  std::string source = temp.write("new.wav", "NEW");
  mkdir(temp.file("out").c_str(), 0755);
  std::string target = temp.write("out/Stack.wav", "OLD");
  std::string otherName = temp.file("out/old-link.wav");
  // A hard link shares the old file's data, so writing into the target in place would change what
  // this name reads too.
  ASSERT_EQ(link(target.c_str(), otherName.c_str()), 0);
  // The old file is replaced as a whole, never written into: its other name keeps the old bytes.
  EXPECT_FALSE(FileIO::replaceWithCopy(source, target));
  EXPECT_EQ(*FileIO::read(target), "NEW");
  EXPECT_EQ(*FileIO::read(otherName), "OLD");
  EXPECT_EQ(*FileIO::read(source), "NEW");
  // A copy that cannot be made leaves the old file as it was and nothing beside it.
  EXPECT_TRUE(FileIO::replaceWithCopy(temp.file("missing.wav"), target));
  EXPECT_EQ(*FileIO::read(target), "NEW");
  std::string folderTarget = temp.file("out/folder");
  mkdir(folderTarget.c_str(), 0755);
  EXPECT_TRUE(FileIO::replaceWithCopy(source, folderTarget));
  EXPECT_TRUE(FileIO::isDirectory(folderTarget));
  // The count also proves that neither failed copy left a temporary in the folder.
  EXPECT_EQ(FileIO::list(temp.file("out"))->size(), 3u);  // Stack.wav, old-link.wav, folder
  // A new file is made when none is there.
  EXPECT_FALSE(FileIO::replaceWithCopy(source, temp.file("out/fresh.wav")));
  EXPECT_EQ(*FileIO::read(temp.file("out/fresh.wav")), "NEW");
}

TEST(FileIO, StaleTemporariesOfOneFileAreRemoved) {
  TempFolder temp;
  temp.write("state.json", "{}");
  struct Case {
    const char* name;
    bool removed;
  };
  // A name goes only if it is a dot, the file's full name, ".tmp-" and exactly 16 lowercase hex
  // digits; the near misses have 4 digits, 17 digits, capitals, another file name or no leading
  // dot.
  const Case cases[] = {
      {".state.json.tmp-0123456789abcdef", true},
      {".state.json.tmp-0123456789ABCDEF", false},  // not a name the writer makes
      {".state.json.tmp-0123", false},
      {".state.json.tmp-0123456789abcdef0", false},
      {".other.json.tmp-0123456789abcdef", false},
      {".state.json.bak.tmp-0123456789abcdef", false},
      {"state.json.tmp-0123456789abcdef", false},
      {"state.json", false},
  };
  for (const auto& c : cases) {
    // state.json is in the table as well and exists already, so it keeps its content.
    if (!FileIO::exists(temp.file(c.name))) temp.write(c.name, "x");
  }
  // The name fits the pattern, but this is a folder, so the sweep below must count 1 and not 2.
  mkdir(temp.file(".state.json.tmp-fedcba9876543210").c_str(), 0700);
  EXPECT_EQ(FileIO::removeStaleTemporaries(temp.file("state.json")), 1);
  for (const auto& c : cases) EXPECT_EQ(FileIO::exists(temp.file(c.name)), !c.removed) << c.name;
  EXPECT_TRUE(FileIO::isDirectory(temp.file(".state.json.tmp-fedcba9876543210"))) << "only files are removed";
}

// A sweep never takes the temporary of a write this process has under way.
TEST(FileIO, StaleTemporarySweepSparesLiveWrites) {
  TempFolder temp;
  const std::string path = temp.file("state.json");
  std::atomic<bool> writing{true};
  std::thread sweeper([&] {
    while (writing) FileIO::removeStaleTemporaries(path);
  });
  int failures = 0;
  for (int i = 0; i < 400; ++i) {
    // A temporary swept away before its rename would make the write return an error, which is
    // counted here.
    if (FileIO::writeAtomically(path, std::string(4096, char('a' + i % 26)))) ++failures;
  }
  // Has to be cleared before the join, or the sweeper would loop forever.
  writing = false;
  sweeper.join();
  EXPECT_EQ(failures, 0);
}

// A process that ends while a thread of its own writes (the library's kept search texts are saved
// so): the writes go on through the process's exit and it ends cleanly.
TEST(FileIO, ChildExitsWhileAThreadWrites) {
  const char* folder = std::getenv("TAMBRELIX_EXIT_WRITE_FOLDER");
  // In an ordinary run the variable is not set and the test skips itself, since its body ends the
  // whole process.
  if (!folder) GTEST_SKIP() << "the process AWriteUnderWayAtExitEndsCleanly starts";
  // Static, so that the exit handler can use it without a capture and the detached thread can
  // still count while the process exits.
  static std::atomic<int> writes{0};
  // Registered before the writes' own state is made, so it runs after that is torn down.
  std::atexit([] {
    // Waits up to 1000 times 10 ms, about ten seconds, for three more writes. If 5 are seen, it
    // needs 8: the first of the three may have begun earlier, but the later ones start while the
    // handler runs.
    const int seen = writes;
    for (int i = 0; i < 1000 && writes < seen + 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (writes < seen + 3) ::_exit(3);
  });
  // Detached because it must still be writing during the exit; it owns its copy of the path, as
  // nothing joins it.
  std::thread([path = std::string(folder) + "/state.json"] {
    for (;;) {
      if (FileIO::writeAtomically(path, "{}")) ::_exit(4);
      ++writes;
    }
  }).detach();
  while (writes == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Ends the process through the exit handlers instead of returning to the test runner. The wait
  // above makes sure that at least one write has finished by then.
  std::exit(0);
}

TEST(FileIO, AWriteUnderWayAtExitEndsCleanly) {
  TempFolder temp;
  const pid_t child =
      startTestChild("FileIO.ChildExitsWhileAThreadWrites", {{"TAMBRELIX_EXIT_WRITE_FOLDER", temp.path()}});
  ASSERT_GE(child, 0);
  // Sixty seconds leave room for the handler's own wait of about ten, so a slow child reports its
  // exit code instead of timing out.
  const auto status = waitForTestChild(child, 60);
  ASSERT_TRUE(status) << "the child did not end";
  EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
  // A 3 means that the writes stalled during the exit, a 4 that one of them failed.
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST(FileIO, SetModificationTime) {
  TempFolder temp;
  std::string a = temp.write("a", "A");
  EXPECT_FALSE(FileIO::setModificationTime(a, 1000000000.25));
  // The quarter second shows that fractions are kept. The tolerance lies above the spacing of
  // doubles near 1e9, about 1.2e-7.
  EXPECT_NEAR(*FileIO::modificationTime(a), 1000000000.25, 1e-6);
  EXPECT_TRUE(FileIO::setModificationTime(temp.file("missing"), 1));
}

TEST(FileIO, OpenRegularFileReadsAnyPathAndRefusesWhatWouldBlock) {
  TempFolder temp;
  temp.write("plain.wav", "plain");
  WatchedFifo fifo(temp.file("fifo.wav"));
  // Taken before the folders and links are made, so that work counts towards the two seconds
  // allowed at the end.
  const auto start = std::chrono::steady_clock::now();
  mkdir(temp.file("folder.wav").c_str(), 0700);
  symlink(temp.file("plain.wav").c_str(), temp.file("link.wav").c_str());
  symlink(temp.file("fifo.wav").c_str(), temp.file("fifolink.wav").c_str());
  std::string deep[2];
  for (size_t i : {size_t(0), size_t(1)}) {
    // One path under Linux's limit of 4096 bytes and one beyond it.
    const size_t bytes = i ? 5000 : 1100;
    const std::string base = temp.file(std::to_string(i));
    mkdir(base.c_str(), 0700);
    const std::string folder = LongPaths::makeDeepFolder(base, bytes);
    ASSERT_TRUE(LongPaths::moveInto(temp.write("long", "long"), folder, "long.wav"));
    deep[i] = folder + "/long.wav";
  }
  struct Case {
    std::string path;
    const char* content;  // null: refused
  };
  const Case cases[] = {
      {temp.file("plain.wav"), "plain"},
      {temp.file("link.wav"), "plain"},
      {deep[0], "long"},
      {deep[1], "long"},
      {temp.file("fifo.wav"), nullptr},
      {temp.file("fifolink.wav"), nullptr},
      {temp.file("folder.wav"), nullptr},
      {temp.file("missing.wav"), nullptr},
  };
  for (const auto& c : cases) {
    // Only the last 60 characters are shown, as the deep paths run to thousands.
    SCOPED_TRACE(c.path.substr(c.path.size() > 60 ? c.path.size() - 60 : 0));
    std::string error;
    int fd = FileIO::openRegularFile(c.path, &error);
    // A refused path must fail in all three ways of reading it, and the open must also give a
    // reason.
    if (!c.content) {
      EXPECT_EQ(FileIO::read(c.path), std::nullopt);
      EXPECT_TRUE(FileIO::copyFile(c.path, temp.file("copy")));
      EXPECT_LT(fd, 0);
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(FileIO::read(c.path), c.content);
    ASSERT_GE(fd, 0) << error;
    char buffer[16] = {};
    ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    // A failed read returns -1, which as a size would be enormous; it is raised to 0 and compares
    // as an empty string.
    EXPECT_EQ(std::string(buffer, size_t(std::max<ssize_t>(n, 0))), c.content);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "blocked on the FIFO";
}
