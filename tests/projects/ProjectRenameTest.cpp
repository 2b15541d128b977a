/*
 * Follows a project rename from the typed name to the moved stores, and through recovery after an
 * interrupted run. The first tests take the parts alone: the name rules, the spelling found on
 * disk, and a disk rename whose exclusive step can be swapped for a function that returns an errno
 * value. The others run the whole against real files: RenameFixture fills a temporary folder,
 * RenameStores opens the stores on it, and recovery works from the journal entry left there.
 * Library changes finish later than the call, so settle has to run before the library is compared.
 */
#include "projects/ProjectRename.h"

#include "RenameFixture.h"
#include "projects/SafeCopy.h"
#include "sessions/Session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cctype>
#include <cerrno>

namespace {

TEST(ProjectRenameNames, AreTrimmedAndRefusedByTheRules) {
  struct Case {
    std::string raw;
    std::optional<std::string> clean;
  };
  // Space, tabs and line ends are trimmed before the rules apply, so "  Act One " passes while "
  // " has nothing left. The limit is inclusive: 255 bytes pass and 256 don't. A dot is refused at
  // the start but not inside, as "a.b" shows.
  const std::vector<Case> cases = {
      {"  Act One ", "Act One"},
      {"\n\tDrums\r\n", "Drums"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {".hidden", std::nullopt},
      {"a/b", std::nullopt},
      {"a:b", std::nullopt},
      {"bell\x07", std::nullopt},
      {"zero\xe2\x80\x8bwidth", std::nullopt},  // U+200B, a format character
      {"bad\xff", std::nullopt},
      {std::string(255, 'x'), std::string(255, 'x')},
      {std::string(256, 'x'), std::nullopt},
      {"Caf\x65\xcc\x81", "Caf\x65\xcc\x81"},  // decomposed spelling kept byte for byte
      {"a.b", "a.b"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProjectRename::cleanName(c.raw), c.clean) << c.raw;
}

// A case-insensitive volume, as a table: every name answers in any letter case.
TEST(ProjectRenameDisk, SpellingFollowsTheStoredNameOfEveryComponent) {
  // "show copy" is stored in lower case beside "Show", so a match on the beginning of a name or a
  // guess at capitals would give a wrong spelling.
  const std::vector<std::string> stored = {"/", "/Vol", "/Vol/Show", "/Vol/Show/Sub", "/Vol/show copy"};
  auto lower = [](std::string text) {
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // This listing compares the folder exactly, unlike the identity lookup below. For
  // "/vol/SHOW/sub" the search must therefore list "/", then "/Vol", then "/Vol/Show", using each
  // corrected name to reach the next; listing "/vol" gives no names.
  ProjectRename::DiskView disk{[&](const std::string& folder) {
                                 std::vector<std::string> names;
                                 for (const auto& path : stored)
                                   if (path != "/" && path.substr(0, path.rfind('/')) == (folder == "/" ? "" : folder))
                                     names.push_back(path.substr(path.rfind('/') + 1));
                                 return std::optional(names);
                               },
                               [&](const std::string& path) -> std::optional<RenameJournal::Identity> {
                                 // The position in the table serves as the inode, so two spellings
                                 // of one path get equal identities and different entries get
                                 // different ones.
                                 for (size_t i = 0; i < stored.size(); ++i)
                                   if (lower(stored[i]) == lower(path)) return RenameJournal::Identity{1, i};
                                 return std::nullopt;
                               }};
  struct Case {
    std::string path;
    std::optional<std::string> spelling;
  };
  // No value means there is nothing to correct: the path is already spelled as stored, doesn't
  // exist, or isn't absolute. "/VOL/Show" shows that a wrong parent alone is enough to get a
  // correction.
  const std::vector<Case> cases = {
      {"/Vol/Show", std::nullopt},     {"/Vol/SHOW", "/Vol/Show"},           {"/vol/SHOW/sub", "/Vol/Show/Sub"},
      {"/VOL/Show", "/Vol/Show"},      {"/vol/show COPY", "/Vol/show copy"}, {"/Vol/Gone", std::nullopt},
      {"/vol/gone/Sub", std::nullopt}, {"relative/Show", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ProjectRename::diskSpelling(c.path, disk), c.spelling) << c.path;
}

TEST(ProjectRenameDisk, NeverReplacesAndFallsBackWithoutReplacing) {
  TempFolder folder;
  struct Case {
    const char* label;
    const char* existing;  // "dir", "file" or ""
    int injected;          // -1: the real exclusive rename
    std::optional<std::string> failure;
  };
  // ENOTSUP and EINVAL mean that the exclusive rename can't be had here, so another way is tried
  // and succeeds. EPERM and EEXIST are final answers and are turned into messages.
  const std::vector<Case> cases = {
      {"plain", "", -1, std::nullopt},
      {"folder there", "dir", -1, "A folder with that name already exists"},
      {"file there", "file", -1, "A folder with that name already exists"},
      {"no exclusive rename", "", ENOTSUP, std::nullopt},
      {"invalid", "", EINVAL, std::nullopt},
      {"refused", "", EPERM, "Couldn't rename the folder: Operation not permitted"},
      {"exists reported", "", EEXIST, "A folder with that name already exists"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Both names get the same number, because from is complete before n++ runs in the next
    // declarator. Fresh names keep the cases apart in one shared folder.
    std::string from = folder.file("from" + std::to_string(n)), to = folder.file("to" + std::to_string(n++));
    ASSERT_EQ(::mkdir(from.c_str(), 0755), 0);
    ASSERT_FALSE(FileIO::writeAtomically(from + "/inside", "x"));
    // An empty folder is the telling case: a plain POSIX rename would silently replace it.
    if (std::string(c.existing) == "dir") ::mkdir(to.c_str(), 0755);
    if (std::string(c.existing) == "file") {
      ASSERT_FALSE(FileIO::writeAtomically(to, "keep"));
    }
    ProjectRename::Exclusive exclusive = ProjectRename::exclusiveRename;
    // The replacement moves nothing and just returns the error, so a folder found at the new name
    // must have been moved by the fallback.
    if (c.injected >= 0) exclusive = [&c](const std::string&, const std::string&) { return c.injected; };
    std::optional<std::string> failure = ProjectRename::renameOnDisk(from, to, exclusive);
    EXPECT_EQ(failure, c.failure) << c.label;
    // The file inside shows where the folder really is. It must be at exactly one of the two
    // places, whatever the call returned.
    bool renamed = !c.failure;
    EXPECT_EQ(FileIO::exists(to + "/inside"), renamed) << c.label;
    EXPECT_EQ(FileIO::exists(from + "/inside"), !renamed) << c.label;
    if (std::string(c.existing) == "file") {
      EXPECT_EQ(FileIO::read(to), "keep");
    }
  }
}

TEST(ProjectRenameDisk, FallbackNeverReplacesAFolderThatAppears) {
  TempFolder folder;
  std::string from = folder.file("from"), to = folder.file("to");
  ::mkdir(from.c_str(), 0755);
  // The volume has no exclusive rename, and a folder appears at the target just then.
  auto racing = [&](const std::string&, const std::string& target) {
    ::mkdir(target.c_str(), 0755);
    // The other folder gets content, so the check below can tell that it is still the same one and
    // that nothing was moved over it.
    EXPECT_FALSE(FileIO::writeAtomically(target + "/theirs", "x"));
    return ENOTSUP;
  };
  auto failure = ProjectRename::renameOnDisk(from, to, racing);
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, "A folder with that name already exists");
  EXPECT_TRUE(FileIO::exists(to + "/theirs"));
  EXPECT_TRUE(FileIO::isDirectory(from));
}

TEST(ProjectRenameDisk, CaseOnlyAndDecomposedNamesRename) {
  TempFolder folder;
  // The second and third rows end at the same decomposed name, which is why the folder is removed
  // after each round. The check that the old name is gone relies on a volume that compares names
  // byte for byte.
  for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"Drums", "drums"}, {"Cafe", "Caf\x65\xcc\x81"}, {"Caf\xc3\xa9", "Caf\x65\xcc\x81"}}) {
    ::mkdir(folder.file(from).c_str(), 0755);
    EXPECT_FALSE(ProjectRename::renameOnDisk(folder.file(from), folder.file(to))) << to;
    EXPECT_TRUE(FileIO::isDirectory(folder.file(to))) << to;
    EXPECT_FALSE(FileIO::existsNoFollow(folder.file(from))) << from;
    ASSERT_FALSE(FileIO::removeTree(folder.file(to)));
  }
}

class ProjectRenameTest : public ::testing::Test, protected RenameFixture {
 protected:
  void SetUp() override { fill(); }
  // Waits until the library has worked off its queued changes. The wait ends after 5 seconds
  // without failing by itself; the expectations after it would then show the difference.
  static void settle(RenameStores& s) {
    bool idle = false;
    s.database->whenIdle([&] { idle = true; });
    MainQueue::runUntil([&] { return idle; }, 5);
  }
};

TEST_F(ProjectRenameTest, RenameMovesEveryStoreAndFinishesTheJournal) {
  RenameStores s(folder.path());
  // fill() doesn't store an allowed root, so the test adds it to the open stores.
  s.roots.add(oldPath);
  std::optional<std::vector<std::string>> warnings;
  auto result = ProjectRename::performAtOnce(oldPath, " New ", s.stores(), [&](auto w) { warnings = w; });
  ASSERT_TRUE(result);
  const auto& outcome = *result;
  EXPECT_EQ(outcome.newPath, newPath);
  EXPECT_EQ(outcome.name, "New");
  EXPECT_EQ(outcome.moved, (ProjectRename::PathPairs{{oldPath, newPath}}));
  settle(s);
  // The warnings come through a callback rather than in the result, so they are read after
  // settling. An empty list means that no store complained.
  ASSERT_TRUE(warnings);
  EXPECT_TRUE(warnings->empty());
  EXPECT_EQ(where(s, sound, newPath + "/kick.wav"), "new");
  EXPECT_EQ(s.projects.projects()[0].name, "New");
  EXPECT_TRUE(s.roots.isAllowed(newPath + "/kick.wav"));
  EXPECT_FALSE(s.roots.isAllowed(oldPath));
  EXPECT_TRUE(s.journal.unfinished().empty());
  ASSERT_EQ(s.journal.entries().size(), 1u);
  // A rename keeps device and inode, so the identity in the entry has to match the folder under
  // its new name.
  EXPECT_EQ(s.journal.entries()[0].identity, ProjectRename::identity(newPath));

  // A second set of stores on the same files shows that the moves and the journal entry were saved
  // and not just held in memory.
  RenameStores reopened(folder.path());
  EXPECT_EQ(where(reopened, sound, newPath + "/kick.wav"), "new");
  EXPECT_EQ(reopened.journal.entries().at(0).identity, ProjectRename::identity(newPath));
}

TEST_F(ProjectRenameTest, RefusalsChangeNothing) {
  struct Case {
    const char* label;
    std::function<void(RenameFixture&, RenameStores&)> arrange;
    std::string path;  // empty: the project
    std::string name;
    std::string message;
  };
  // Each row arranges one obstacle in a fixture of its own. The messages are compared in full, so
  // a refusal for another reason fails the row too.
  const std::vector<Case> cases = {
      {"unknown", nullptr, "/nowhere/Old", "New", "Unknown project"},
      {"dot", nullptr, "", ".New", "Invalid name — no / or :, and it can't start with a dot"},
      {"folder there", [](RenameFixture& f, RenameStores&) { ::mkdir(f.newPath.c_str(), 0755); }, "", "New",
       "A folder with that name already exists"},
      {"listed in other case",
       [](RenameFixture&, RenameStores& s) { ASSERT_TRUE(s.projects.createProject("NEW", std::nullopt)); }, "", "New",
       "A project with that name is already in the list"},
      {"library folder inside",
       [](RenameFixture& f, RenameStores& s) {
         // The SOUNDS folder here is the project's own folder, so the refusal covers the folder
         // itself as well.
         s.database->reconcileFolders({{"Kit", f.oldPath}});
       },
       "", "New",
       "Also a SOUNDS folder (\"Kit\") — rename isn't supported there. Removing it from SOUNDS would also drop its "
       "favorites and descriptions"},
      {"library folder at target",
       [](RenameFixture& f, RenameStores& s) {
         // Nothing exists at this path, so looking at the disk would find the new name free; the
         // refusal has to come from the library's list of folders.
         s.database->reconcileFolders({{"Gone", f.newPath + "/x"}});
       },
       "", "New",
       "That name belongs to a SOUNDS folder (\"Gone\") that isn't available right now — choose another name"},
      {"copy running",
       [](RenameFixture& f, RenameStores&) {
         // The static keeps the release function alive after this lambda returns, because the
         // rename is asked for later.
         static std::function<void()> release;
         release = SafeCopy::holdPending(f.oldPath);
       },
       "", "New", "Files are still being copied into this project — try again in a moment"},
  };
  for (const auto& c : cases) {
    RenameFixture f;
    f.fill();
    RenameStores s(f.folder.path());
    if (c.arrange) c.arrange(f, s);
    auto result = ProjectRename::performAtOnce(c.path.empty() ? f.oldPath : c.path, c.name, s.stores());
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.reason(), c.message) << c.label;
    settle(s);
    EXPECT_TRUE(FileIO::isDirectory(f.oldPath)) << c.label;
    // A refusal must leave no journal entry, or a later recovery would take it for a rename that
    // was begun.
    EXPECT_TRUE(s.journal.entries().empty()) << c.label;
    EXPECT_TRUE(s.compositions.composition(f.sound)) << c.label;
    EXPECT_TRUE(s.database->row(f.sound)) << c.label;
  }
}

TEST_F(ProjectRenameTest, SameNameChangesNothing) {
  RenameStores s(folder.path());
  // "Old " is trimmed to the present name. That is a success with no moved paths, not the refusal
  // that an existing folder would otherwise cause.
  auto result = ProjectRename::performAtOnce(oldPath, "Old ", s.stores());
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->moved.empty());
  EXPECT_TRUE(s.journal.entries().empty());
}

// Each row: what a crash left on disk for a journal entry Old -> New.
TEST_F(ProjectRenameTest, RecoveryFinishesOnlyWhatTheRenameDid) {
  struct Case {
    const char* label;
    bool renamed;         // the folder was moved to New
    bool otherAtNew;      // an unrelated folder stands at New instead
    bool atMiddle;        // a case-only rename stopped with the folder under its middle name
    bool recordIdentity;  // the entry holds the folder's device and inode
    std::string stores;   // where the stores point after recovery
    size_t unfinished;    // entries left unfinished
  };
  // Where the folder is now decides each row. With a recorded identity, a folder at New counts
  // only if it is the same one; without it, as in the third row, New standing there and Old being
  // gone is enough.
  const std::vector<Case> cases = {
      {"before the disk rename", false, false, false, true, "old", 0},
      {"after the disk rename", true, false, false, true, "new", 0},
      {"after the disk rename, old entry", true, false, false, false, "new", 0},
      {"old folder moved away, another at New", false, true, false, true, "old", 0},
      {"between the steps of a case-only rename", false, false, true, true, "old", 0},
  };
  for (const auto& c : cases) {
    RenameFixture f;
    f.fill();
    {
      // The block closes the stores with the entry begun but not finished, as a process that
      // stopped there would leave them.
      RenameStores s(f.folder.path());
      ASSERT_FALSE(s.journal.begin(f.oldPath, f.newPath, "New",
                                   c.recordIdentity ? ProjectRename::identity(f.oldPath) : std::nullopt));
    }
    if (c.renamed) {
      ASSERT_EQ(::rename(f.oldPath.c_str(), f.newPath.c_str()), 0);
    }
    // Old is gone and New exists, which looks like a finished rename. Only the identity tells that
    // the folder at New is another one, so the stores must stay at Old.
    if (c.otherAtNew) {
      ::mkdir(f.newPath.c_str(), 0755);
      ::rename(f.oldPath.c_str(), f.folder.file("Elsewhere").c_str());
    }
    // The folder stands under neither name. Recovery is expected to bring it back to Old, which
    // the directory check at the end confirms.
    if (c.atMiddle) {
      ASSERT_EQ(::rename(f.oldPath.c_str(), (Paths::parent(f.oldPath) + "/.tambrelix-rename-00ff").c_str()), 0);
    }
    // A session saved before the rename, opened at once after recovery (before the library has
    // answered the moves), names the folder where the stores do.
    Session saved;
    saved.projects.push_back({"Old", f.oldPath, std::nullopt});
    // The second run opens the same files again: it must report no outcome and change nothing. The
    // finished entry must still lead the saved session to New then, so finishing an entry doesn't
    // mean forgetting it.
    for (int run = 0; run < 2; ++run) {
      RenameStores s(f.folder.path());
      auto outcomes = ProjectRename::recoverInterrupted(s.stores());
      EXPECT_EQ(outcomes.size(), run == 0 && c.stores == "new" ? 1u : 0u) << c.label;
      EXPECT_EQ(s.journal.rebased(saved, 1.0).projects.at(0).path, c.stores == "new" ? f.newPath : f.oldPath)
          << c.label;
      settle(s);
      EXPECT_EQ(where(s, f.sound, f.newPath + "/kick.wav"), c.stores) << c.label;
      EXPECT_EQ(s.journal.unfinished().size(), c.unfinished) << c.label;
      // With another folder at New, the project itself was moved to Elsewhere, so neither name can
      // be checked and the row is let through.
      EXPECT_TRUE(FileIO::isDirectory(c.stores == "new" ? f.newPath : f.oldPath) || c.otherAtNew) << c.label;
    }
  }
}

}  // namespace
