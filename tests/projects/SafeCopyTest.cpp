/*
 * Checks copying a file into a folder without replacing what is there. The bytes go to a temporary
 * file in the destination, which is then renamed to the first free name; if that name appears
 * meanwhile, the next number is tried. While a copy runs, a marker in the journal directory holds
 * the temporary file's path, so that a later sweep can delete what a dead process left.
 * Reservations, pending holds, hooks and the journal directory are process-wide state, so tests
 * that change the settings declare a Settings object to put them back.
 */
#include "projects/SafeCopy.h"

#include "platform/files/ExclusiveCopy.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// A path that cannot be opened gives an empty string, not an error, so a test that expects bytes
// fails on its comparison.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> found;
  // A folder that cannot be opened gives an empty list, the same answer as an empty folder.
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") found.push_back(name);
    }
    ::closedir(dir);
  }
  // readdir promises no order, so the names are sorted to allow comparison with a fixed list.
  std::sort(found.begin(), found.end());
  return found;
}

// Two separate folders, so the source file does not show up when a test lists the destination.
struct Folders {
  TempFolder source;
  TempFolder destination;
};

// A process id that belonged to a process now gone.
int deadPid() {
  pid_t child = ::fork();
  // _exit skips exit handlers and does not flush the output buffers inherited from the parent,
  // which would otherwise print test output twice.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // Having been waited for, the child is no longer a zombie, so its id has stopped naming a
  // process.
  return int(child);
}

// Process-wide settings a test changes, set back when it ends.
struct Settings {
  // Runs also when an ASSERT or a skip leaves the test early. Hooks hold references to a test's
  // local variables, and one left set would make a later copy touch variables that are gone.
  ~Settings() {
    SafeCopy::setJournalDirectory(std::nullopt);
    SafeCopy::setBeforeRenameHook({});
    SafeCopy::setTokenGenerator({});
    SafeCopy::setStageHook({});
    SafeCopy::setAllowClone(true);
  }
};

// The path a copy or reservation answers, or its failure's reason behind "failed: ", so a check
// that expected a path shows why there is none.
std::string pathOrWhy(const Expected<std::string>& result) { return result ? *result : "failed: " + result.reason(); }

// Keeps the sorted order it gets from names.
std::vector<std::string> tempNames(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& name : names(folder))
    if (SafeCopy::isTempName(name)) found.push_back(name);
  return found;
}

}  // namespace

TEST(SafeCopy, TakenNamesGetTheNextNumberBeforeTheExtension) {
  // Numbers start at 2 and go before the last dot: with kick.wav and kick 2.wav present the copy
  // becomes kick 3.wav, and take.tar.gz becomes take.tar 2.gz. A dot at the very start belongs to
  // the name, so .kick becomes .kick 2.
  struct Case {
    const char* name;
    std::vector<std::string> existing;
    std::string asked;
    std::string expected;
  } cases[] = {
      {"free name", {}, "kick.wav", "kick.wav"},
      {"taken once", {"kick.wav"}, "kick.wav", "kick 2.wav"},
      {"taken twice", {"kick.wav", "kick 2.wav"}, "kick.wav", "kick 3.wav"},
      {"no extension", {"kick"}, "kick", "kick 2"},
      {"leading dot is not an extension", {".kick"}, ".kick", ".kick 2"},
      {"last extension only", {"take.tar.gz"}, "take.tar.gz", "take.tar 2.gz"},
  };
  for (const auto& c : cases) {
    Folders folders;
    for (const auto& name : c.existing) folders.destination.write(name, "old");
    std::string source = folders.source.write("source.wav", "new bytes");
    std::string made = pathOrWhy(SafeCopy::copy(source, folders.destination.path(), c.asked));
    EXPECT_EQ(made, folders.destination.file(c.expected)) << c.name;
    EXPECT_EQ(contents(made), "new bytes") << c.name;
    // Had the copy replaced a file, it would now hold the new bytes.
    for (const auto& name : c.existing) EXPECT_EQ(contents(folders.destination.file(name)), "old") << c.name;
  }
}

TEST(SafeCopy, RefusesBadRequestsAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    bool sourceIsFolder;
    bool destinationMissing;
    // Unset means that no name is asked for and the source's own is used, which differs from the
    // empty name, a bad request.
    std::optional<std::string> asked;
    // The NUL cases below pass a length because a string built from the literal alone would stop
    // at the NUL and test an ordinary name.
    std::string folderTail;  // appended to the destination folder's path
  } cases[] = {
      {"name with a slash", false, false, std::string("a/b.wav"), ""},
      {"dot dot", false, false, std::string(".."), ""},
      {"empty name", false, false, std::string(), ""},
      {"missing destination folder", false, true, std::nullopt, ""},
      {"source is a folder", true, false, std::string("copy"), ""},
      // A NUL cuts the path at the system call, where every numbered name then exists.
      {"name with a NUL", false, false, std::string("a\0b.wav", 7), ""},
      {"folder ending in a NUL", false, false, std::nullopt, std::string("/\0", 2)},
      {"folder with a NUL inside", false, false, std::nullopt, std::string("\0x", 2)},
  };
  for (const auto& c : cases) {
    Folders folders;
    std::string source = folders.source.write("source.wav", "bytes");
    if (c.sourceIsFolder) {
      source = folders.source.file("folder");
      ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
    }
    // Only a child of the destination is named as missing. The destination itself exists, so the
    // emptiness check below also shows that the missing folder was not created.
    std::string destination =
        (c.destinationMissing ? folders.destination.file("missing") : folders.destination.path()) + c.folderTail;
    EXPECT_FALSE(SafeCopy::copy(source, destination, c.asked)) << c.name;
    EXPECT_TRUE(names(folders.destination.path()).empty()) << c.name;
    // A refused copy must not hold on to the name either, or later copies in this process would be
    // numbered around a file that does not exist.
    EXPECT_FALSE(SafeCopy::isReserved(folders.destination.file(c.asked.value_or("source.wav")))) << c.name;
  }
}

TEST(SafeCopy, ReportsProgressUpToTheWholeSize) {
  Folders folders;
  // This is 3145745 bytes, 17 past a whole number of MiB, so a count that was rounded to MiB would
  // miss the total.
  std::string bytes(3 * 1024 * 1024 + 17, 'x');
  std::string source = folders.source.write("big.wav", bytes);
  int64_t lastDone = 0;
  int64_t lastTotal = 0;
  EXPECT_TRUE(SafeCopy::copy(source, folders.destination.path(), std::nullopt, [&](int64_t done, int64_t total) {
    // Reports must rise strictly from 0, so for a source with content neither a repeated nor a
    // zero report is allowed.
    EXPECT_GT(done, lastDone);
    lastDone = done;
    lastTotal = total;
  }));
  EXPECT_EQ(lastDone, int64_t(bytes.size()));
  EXPECT_EQ(lastTotal, int64_t(bytes.size()));
  // The listing leaves out only "." and "..", so a temporary file left behind would show here.
  EXPECT_EQ(names(folders.destination.path()), std::vector<std::string>{"big.wav"});
}

TEST(SafeCopy, PendingHoldsCountPerFolderAndReleaseOnce) {
  TempFolder folder;
  auto first = SafeCopy::holdPending(folder.path());
  // The trailing slash names the same folder, so both holds add to one count.
  auto second = SafeCopy::holdPending(folder.path() + "/");
  EXPECT_TRUE(SafeCopy::hasPending(folder.path()));
  first();
  // The second call must do nothing. If it lowered the count again, 2 would fall to 0 and the hold
  // that second still owns would be lost.
  first();
  EXPECT_TRUE(SafeCopy::hasPending(folder.path()));
  second();
  EXPECT_FALSE(SafeCopy::hasPending(folder.path()));
}

TEST(SafeCopy, ReservationsKeepNamesApartUntilReleased) {
  Folders folders;
  std::string reserved = pathOrWhy(SafeCopy::reserveDestination("Kick.wav", folders.destination.path()));
  EXPECT_EQ(reserved, folders.destination.file("Kick.wav"));
  // Reservations ignore case, which keeps names apart that a case-insensitive file system would
  // treat as one.
  EXPECT_TRUE(SafeCopy::isReserved(folders.destination.file("KICK.WAV")));
  // The reserved name differs only in case, so this request moves on to number 2 but keeps the
  // spelling it asked for.
  EXPECT_EQ(pathOrWhy(SafeCopy::reserveDestination("kick.wav", folders.destination.path())),
            folders.destination.file("kick 2.wav"));
  std::string source = folders.source.write("Kick.wav", "bytes");
  // Nothing is on disk yet; the reservations alone push the copy past Kick.wav and Kick 2.wav.
  EXPECT_EQ(pathOrWhy(SafeCopy::copy(source, folders.destination.path())), folders.destination.file("Kick 3.wav"));
  SafeCopy::release(reserved);
  SafeCopy::release(folders.destination.file("kick 2.wav"));
  EXPECT_FALSE(SafeCopy::isReserved(reserved));
  // Kick 3.wav now exists, but the search starts again from the plain name, which is free after
  // the release.
  EXPECT_EQ(pathOrWhy(SafeCopy::copy(source, folders.destination.path())), folders.destination.file("Kick.wav"));
}

TEST(SafeCopy, ANameThatAppearsBeforeTheRenameIsNeverReplaced) {
  Folders folders;
  Settings settings;
  std::string source = folders.source.write("x.wav", "copy");
  std::vector<std::string> hooked;
  // The hook runs once the name is chosen and before the rename. Creating the file at that moment
  // means an earlier check for a free name cannot help; the rename itself has to refuse a taken
  // name.
  SafeCopy::setBeforeRenameHook([&](const std::string& destination) {
    hooked.push_back(destination);
    folders.destination.write("x.wav", "someone else");
  });
  EXPECT_EQ(pathOrWhy(SafeCopy::copy(source, folders.destination.path())), folders.destination.file("x 2.wav"));
  // One call only: the second attempt, with x 2.wav, does not run the hook again.
  EXPECT_EQ(hooked, std::vector<std::string>{folders.destination.file("x.wav")});
  EXPECT_EQ(contents(folders.destination.file("x.wav")), "someone else");
  EXPECT_EQ(contents(folders.destination.file("x 2.wav")), "copy");
  EXPECT_TRUE(tempNames(folders.destination.path()).empty());
}

// A temporary name already taken belongs to someone else: the copy takes a new token and the file
// that was there stays as it was.
TEST(SafeCopy, ATokenCollisionLeavesTheOtherFileAlone) {
  Folders folders;
  Settings settings;
  std::string foreign = folders.destination.write(".tambrelix-copy-AAAAAAAA.part", "not ours");
  std::vector<std::string> tokens = {"AAAAAAAA", "BBBBBBBB"};
  size_t next = 0;
  // Gives the taken token first and then the free one. Further calls repeat the last token rather
  // than run past the end of the list.
  SafeCopy::setTokenGenerator([&] { return tokens[std::min(next++, tokens.size() - 1)]; });
  std::vector<std::string> tempsAtRename;
  // Taken just before the rename, when the other file and the copy's own temporary file must both
  // be there.
  SafeCopy::setBeforeRenameHook([&](const std::string&) { tempsAtRename = tempNames(folders.destination.path()); });
  std::string source = folders.source.write("a.wav", "mine");
  EXPECT_EQ(pathOrWhy(SafeCopy::copy(source, folders.destination.path())), folders.destination.file("a.wav"));
  EXPECT_EQ(tempsAtRename,
            (std::vector<std::string>{".tambrelix-copy-AAAAAAAA.part", ".tambrelix-copy-BBBBBBBB.part"}));
  EXPECT_EQ(contents(foreign), "not ours");
  EXPECT_EQ(contents(folders.destination.file("a.wav")), "mine");
}

TEST(SafeCopy, TheJournalMarkerNamesTheTemporaryFileWhileTheCopyRuns) {
  Folders folders;
  Settings settings;
  TempFolder journal;
  // The test does not create copy-temps; the copy has to make it before it can write its marker.
  SafeCopy::setJournalDirectory(journal.file("copy-temps"));
  // A fixed token makes the names of the marker and the temporary file predictable.
  SafeCopy::setTokenGenerator([] { return std::string("3F2A09BC"); });
  std::vector<std::string> markers;
  std::string recorded;
  // The journal has to be read from inside the copy, because the marker is gone once the copy
  // returns.
  SafeCopy::setBeforeRenameHook([&](const std::string&) {
    markers = names(journal.file("copy-temps"));
    // front on an empty list is undefined, so without a marker recorded stays empty and the checks
    // below report it.
    if (!markers.empty()) recorded = contents(journal.file("copy-temps/" + markers.front()));
  });
  std::string source = folders.source.write("a.wav", "bytes");
  EXPECT_TRUE(SafeCopy::copy(source, folders.destination.path()));
  EXPECT_EQ(markers, std::vector<std::string>{std::to_string(::getpid()) + "-3F2A09BC"});
  EXPECT_EQ(recorded, folders.destination.file(".tambrelix-copy-3F2A09BC.part"));
  EXPECT_TRUE(names(journal.file("copy-temps")).empty());
}

TEST(SafeCopy, SweepRemovesOnlyWhatDeadCopiesLeft) {
  Settings settings;
  const int dead = deadPid();
  const std::string own = std::to_string(::getpid());
  const std::string alive = "1";  // init: always there
  // A marker with this process's own id that no running copy uses counts as left over, since ids
  // are reused. Entries that lead to no temporary file, such as notes.txt or a marker naming
  // take.wav, are removed while the file they name stays.
  struct Case {
    const char* name;
    std::string marker;
    // Inside the target folder; in a missing folder when it starts with '!', in one the sweep
    // does not know when it starts with '?'.
    std::string recordedName;
    bool tempExists;
    // The age matters only when the folder is missing or not known: the marker is kept at 29 days,
    // in case the folder comes back, and dropped at 31.
    double markerAgeDays;
    // Counts deleted temporary files, not markers, so a marker whose file is already gone adds 0.
    int swept;
    bool markerStays;
    bool fileStays;
  } cases[] = {
      {"dead copier", std::to_string(dead) + "-3F2A09BC", ".tambrelix-copy-3F2A09BC.part", true, 0, 1, false, false},
      {"own pid, no running copy", own + "-00000001", ".tambrelix-copy-00000001.part", true, 0, 1, false, false},
      {"live copier", alive + "-00000002", ".tambrelix-copy-00000002.part", true, 0, 0, true, true},
      {"not a temporary file", std::to_string(dead) + "-00000003", "take.wav", true, 0, 0, false, true},
      {"not a marker", "notes.txt", ".tambrelix-copy-00000004.part", true, 0, 0, false, true},
      {"temporary file already gone", std::to_string(dead) + "-00000005", ".tambrelix-copy-00000005.part", false, 0, 0,
       false, false},
      {"volume away, recent", std::to_string(dead) + "-00000006", "!.tambrelix-copy-00000006.part", false, 29, 0, true,
       false},
      {"volume away, old", std::to_string(dead) + "-00000007", "!.tambrelix-copy-00000007.part", false, 31, 0, false,
       false},
      {"folder not known, recent", std::to_string(dead) + "-00000008", "?.tambrelix-copy-00000008.part", true, 29, 0,
       true, true},
      {"folder not known, old", std::to_string(dead) + "-00000009", "?.tambrelix-copy-00000009.part", true, 31, 0,
       false, true},
  };
  for (const auto& c : cases) {
    // Fresh folders for each case, so a marker that stays cannot affect the next sweep.
    TempFolder journal, target, unknown;
    SafeCopy::setJournalDirectory(journal.path());
    const char kind = c.recordedName.front();
    // The folder "unmounted" is never created, which is how a volume that is away looks to the
    // sweep.
    std::string recorded = kind == '!'   ? target.file("unmounted/" + c.recordedName.substr(1))
                           : kind == '?' ? unknown.file(c.recordedName.substr(1))
                                         : target.file(c.recordedName);
    if (c.tempExists) {
      ASSERT_FALSE(FileIO::writeAtomically(recorded, "partial"));
    }
    std::string marker = journal.write(c.marker, recorded);
    // The sweep judges a marker's age by its modification time, so the file is set back by the
    // case's number of days.
    ASSERT_FALSE(FileIO::setModificationTime(marker, double(std::time(nullptr)) - c.markerAgeDays * 86400));
    // Only target is passed as known; the folder called unknown exists but is not in the list.
    EXPECT_EQ(SafeCopy::sweepOrphans({target.path()}), c.swept) << c.name;
    EXPECT_EQ(FileIO::existsNoFollow(marker), c.markerStays) << c.name;
    EXPECT_EQ(FileIO::existsNoFollow(recorded), c.fileStays) << c.name;
  }
  SafeCopy::setJournalDirectory(std::nullopt);
  // With no journal directory set there are no markers to follow, so the sweep does nothing and
  // answers 0.
  EXPECT_EQ(SafeCopy::sweepOrphans({}), 0);
}

TEST(SafeCopy, TheSweepLeavesWhatNoCopyWritesAndCountsNothingItDidNotDelete) {
  Settings settings;
  const std::string dead = std::to_string(deadPid());
  struct Case {
    const char* name;
    // Returns void because a failed ASSERT leaves its function with a bare return. It ends only
    // the lambda, not the test around it.
    std::function<void(const std::string& recorded, TempFolder& elsewhere)> make;
  } cases[] = {
      {"a folder under the temporary name",
       [](const std::string& recorded, TempFolder&) { ASSERT_FALSE(FileIO::createDirectories(recorded)); }},
      {"a link under the temporary name",
       [](const std::string& recorded, TempFolder& elsewhere) {
         ASSERT_EQ(::symlink(elsewhere.write("keep.wav", "keep").c_str(), recorded.c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    TempFolder journal, target, elsewhere;
    SafeCopy::setJournalDirectory(journal.path());
    std::string recorded = target.file(".tambrelix-copy-0000000A.part");
    c.make(recorded, elsewhere);
    journal.write(dead + "-0000000A", recorded);
    // The marker has a dead id and a proper temporary name inside a known folder, so only the kind
    // of the thing found there can stop the deletion.
    EXPECT_EQ(SafeCopy::sweepOrphans({target.path()}), 0) << c.name;
    // Looks at the link itself, so a removed link would be noticed even though its target still
    // exists.
    EXPECT_TRUE(FileIO::existsNoFollow(recorded)) << c.name;
  }
  SafeCopy::setJournalDirectory(std::nullopt);
}

TEST(SafeCopy, TheSweepDeletesOnlyInsideKnownFoldersAndNeverThroughALink) {
  Settings settings;
  const std::string dead = std::to_string(deadPid());
  const std::string temp = ".tambrelix-copy-0000000B.part";
  struct Case {
    const char* name;
    // Makes the folder the marker names, from the known folder and one outside it.
    std::function<std::string(const std::string& known, const std::string& outside)> folder;
    bool deleted;
  } cases[] = {
      {"a folder inside a known one", [](const std::string& known, const std::string&) { return known + "/sub"; },
       true},
      {"a folder outside every known one", [](const std::string&, const std::string& outside) { return outside; },
       false},
      {"a link inside a known folder leading out",
       [](const std::string& known, const std::string& outside) {
         // EXPECT rather than ASSERT, because the lambda returns a string and ASSERT needs a
         // function that returns void.
         EXPECT_EQ(::symlink(outside.c_str(), (known + "/out").c_str()), 0);
         return known + "/out";
       },
       false},
      {"a link inside a known folder leading back in",
       [](const std::string& known, const std::string&) {
         // The link's target lies inside the known folder, yet the file is left alone: a link on
         // the way is enough to refuse, wherever it leads.
         EXPECT_EQ(::symlink((known + "/sub").c_str(), (known + "/again").c_str()), 0);
         return known + "/again";
       },
       false},
      {"a path climbing out of a known folder",
       [](const std::string& known, const std::string& outside) {
         // As text the path begins with the known folder, but it resolves to the sibling, so
         // comparing prefixes of the raw path would not do.
         return known + "/../" + Paths::lastComponent(outside);
       },
       false},
  };
  for (const auto& c : cases) {
    TempFolder journal, parent;
    SafeCopy::setJournalDirectory(journal.path());
    // Both folders share a parent, which the climbing case needs to get from one to the other by a
    // single step up.
    const std::string known = parent.file("known"), outside = parent.file("outside");
    parent.write("known/sub/" + temp, "partial");
    // The same file name lies in both places, so a sweep that strays outside would find a real
    // file to delete.
    parent.write("outside/" + temp, "keep");
    const std::string recorded = c.folder(known, outside) + "/" + temp;
    journal.write(dead + "-0000000B", recorded);
    EXPECT_EQ(SafeCopy::sweepOrphans({known}), c.deleted ? 1 : 0) << c.name;
    // Follows links and dot-dot to the real file. If the path no longer resolves, the recorded one
    // is checked as it stands. Exactly one of "exists" and "deleted" may be true.
    EXPECT_NE(FileIO::existsNoFollow(Paths::resolved(recorded).value_or(recorded)), c.deleted) << c.name;
    // A file left in place keeps its marker for a later start.
    EXPECT_EQ(FileIO::list(journal.path())->size(), c.deleted ? 0u : 1u) << c.name;
  }
  SafeCopy::setJournalDirectory(std::nullopt);
}

TEST(SafeCopy, TheSweepKeepsACopyRunningInThisProcess) {
  Folders folders;
  Settings settings;
  TempFolder journal;
  SafeCopy::setJournalDirectory(journal.path());
  // Starts at -1, a value the checks reject, so the test fails if the hook never runs.
  int swept = -1;
  bool tempStayed = false;
  SafeCopy::setBeforeRenameHook([&](const std::string&) {
    // The sweep meets a marker with this process's id while its copy is still at work. The same id
    // without a running copy would be swept.
    swept = SafeCopy::sweepOrphans({folders.destination.path()});
    tempStayed = tempNames(folders.destination.path()).size() == 1;
  });
  std::string source = folders.source.write("a.wav", "bytes");
  EXPECT_EQ(pathOrWhy(SafeCopy::copy(source, folders.destination.path())), folders.destination.file("a.wav"));
  EXPECT_EQ(swept, 0);
  EXPECT_TRUE(tempStayed);
}

TEST(SafeCopy, QuitCancelsARunningCopyAndLeavesNothingBehind) {
  Folders folders;
  Settings settings;
  TempFolder journal;
  SafeCopy::setJournalDirectory(journal.path());
  // 20 << 20 is 20971520 bytes, or 20 MiB.
  std::string source = folders.source.write("a.wav", std::string(20 << 20, 'x'));
  // Cancels once while data is being written and once when the temporary file is complete but not
  // yet renamed, because both must clean up the file, the marker and the reservation.
  for (auto point : {SafeCopy::Stage::dataWrite, SafeCopy::Stage::beforeRename}) {
    SafeCopy::setStageHook([point](SafeCopy::Stage stage, int64_t) {
      if (stage == point) SafeCopy::cleanUpForTermination();
    });
    EXPECT_EQ(pathOrWhy(SafeCopy::copy(source, folders.destination.path())), "failed: Copy was cancelled");
    EXPECT_TRUE(names(folders.destination.path()).empty());
    EXPECT_TRUE(names(journal.path()).empty());
    EXPECT_FALSE(SafeCopy::isReserved(folders.destination.file("a.wav")));
  }
  // A cancellation ends the copy that was running and does not bar later ones, so the same copy
  // succeeds once the hook is off.
  SafeCopy::setStageHook({});
  EXPECT_EQ(pathOrWhy(SafeCopy::copy(source, folders.destination.path())), folders.destination.file("a.wav"));
}

TEST(SafeCopy, AnEmptySourceReportsOnceAtZero) {
  Folders folders;
  std::string source = folders.source.write("empty.wav", "");
  std::vector<std::pair<int64_t, int64_t>> reports;
  // A source with content never reports 0, but an empty one must still report once, so a caller
  // waiting for done to reach total gets its signal.
  EXPECT_TRUE(SafeCopy::copy(source, folders.destination.path(), std::nullopt,
                             [&](int64_t done, int64_t total) { reports.emplace_back(done, total); }));
  EXPECT_EQ(reports, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}));
}

TEST(SafeCopy, ActivityCoversTheFolderAndWhatLiesBelowIt) {
  TempFolder root;
  // Drums comes first because mkdir makes no parents. Drums 2 begins with the same letters but
  // does not lie below Drums, so it must stay idle.
  for (const char* sub : {"Drums", "Drums/Kicks", "Drums 2"}) ASSERT_EQ(::mkdir(root.file(sub).c_str(), 0755), 0);
  auto release = SafeCopy::holdPending(root.file("Drums/Kicks"));
  struct Case {
    std::string folder;
    bool busy;
  } cases[] = {{root.file("Drums"), true}, {root.file("drums/kicks"), true}, {root.file("Drums 2"), false}};
  // A hold on Drums/Kicks makes its parent busy as well, and the folder is found in another letter
  // case.
  for (const auto& c : cases) EXPECT_EQ(SafeCopy::hasActivity(c.folder), c.busy) << c.folder;
  release();
  EXPECT_FALSE(SafeCopy::hasActivity(root.file("Drums")));
  // A reservation counts as activity just as a pending hold does, even though no file is written.
  std::string reserved = pathOrWhy(SafeCopy::reserveDestination("a.wav", root.file("Drums/Kicks")));
  EXPECT_TRUE(SafeCopy::hasActivity(root.file("Drums")));
  SafeCopy::release(reserved);
  EXPECT_FALSE(SafeCopy::hasActivity(root.file("Drums")));
}

// Setting the immutable flag needs CAP_LINUX_IMMUTABLE and a file system that keeps inode flags.
TEST(SafeCopy, LockedFilesCopyAndALockedTemporaryFileFailsCleanly) {
  Folders folders;
  Settings settings;
  std::string source = folders.source.write("locked.wav", "bytes");
  // The flag is added to those already set, so the others survive. The result is an error number,
  // with 0 for success.
  if (int error =
          ExclusiveCopy::setFlags(source, ExclusiveCopy::flags(source).value_or(0) | ExclusiveCopy::immutableFlag))
    GTEST_SKIP() << "the immutable flag cannot be set here: " << std::strerror(error);
  // Cloning and plain copying must both carry the flag over. The first copy stays in place, so the
  // second gets the next number.
  for (bool clone : {false, true}) {
    SafeCopy::setAllowClone(clone);
    std::string made = pathOrWhy(SafeCopy::copy(source, folders.destination.path()));
    EXPECT_TRUE(ExclusiveCopy::flags(made).value_or(0) & ExclusiveCopy::immutableFlag) << clone;
    EXPECT_EQ(contents(made), "bytes");
    // An immutable file cannot be deleted, so the flag comes off to let the temporary folder be
    // removed.
    ExclusiveCopy::dropBlockingFlags(made);
  }
  ExclusiveCopy::dropBlockingFlags(source);
  // Locks the temporary file just before its rename, which the system then refuses with EPERM.
  SafeCopy::setBeforeRenameHook([&](const std::string&) {
    for (const auto& name : tempNames(folders.destination.path()))
      ExclusiveCopy::setFlags(folders.destination.file(name), ExclusiveCopy::immutableFlag);
  });
  EXPECT_EQ(pathOrWhy(SafeCopy::copy(source, folders.destination.path(), std::string("late.wav"))),
            "failed: " + std::string(std::strerror(EPERM)));
  // The locked file also resists deletion, so the clean-up has to take the flag off before it can
  // remove the file.
  EXPECT_TRUE(tempNames(folders.destination.path()).empty());
  EXPECT_FALSE(FileIO::existsNoFollow(folders.destination.file("late.wav")));
}

TEST(SafeCopy, ConcurrentCopiesIntoOneNameNeverShareIt) {
  Folders folders;
  folders.destination.write("x.wav", "old");
  // made gets its full size up front, so each thread writes its own element and no lock is needed.
  std::vector<std::string> sources, made(8);
  for (int i = 0; i < 8; ++i)
    sources.push_back(folders.source.write("x" + std::to_string(i) + ".wav", std::to_string(i)));
  std::vector<std::thread> threads;
  // The index is captured by value because the loop goes on changing it while the threads run.
  for (size_t i = 0; i < 8; ++i)
    threads.emplace_back(
        [&, i] { made[i] = pathOrWhy(SafeCopy::copy(sources[i], folders.destination.path(), std::string("x.wav"))); });
  for (auto& thread : threads) thread.join();
  std::sort(made.begin(), made.end());
  // unique finds only neighbouring duplicates, hence the sort. Getting end back means that no two
  // copies answered the same path.
  EXPECT_EQ(std::unique(made.begin(), made.end()), made.end());
  // The old file and eight copies, with no temporary file left.
  EXPECT_EQ(names(folders.destination.path()).size(), 9u);
  EXPECT_EQ(contents(folders.destination.file("x.wav")), "old");
}
