/*
 * Exercises the saved list of projects: reading it, making folders for new ones, removing,
 * renaming and writing it back. Store wraps a ProjectStore with a notice recorder and a backup
 * function that can be told to fail, and open() builds one on the test's projects.json and points
 * it at a temporary root. Opening a second one on the same file is how the tests see what was
 * really saved. Unless BackgroundStoreWrites is in force, a change is in the file as soon as the
 * call returns.
 */
#include "projects/ProjectStore.h"

#include "platform/files/FileIO.h"
#include "support/BackgroundStoreWrites.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The project made, or an empty record after the test was marked failed.
ProjectFolder projectMade(ProjectStore& store, const std::string& name,
                          const std::optional<std::string>& parent = std::nullopt) {
  // A failure is recorded without stopping the test, so the caller goes on with an empty name and
  // path.
  auto made = store.createProject(name, parent);
  EXPECT_TRUE(made) << name << ": " << (made ? "" : made.reason());
  return made ? *made : ProjectFolder{};
}

struct Store {
  explicit Store(const std::string& file, bool copies = true)
      : store(
            file, [this](const std::string& text) { notices.push_back(text); }, Clock::system(),
            [copies](const std::string& path, Clock::Date) -> std::optional<std::string> {
              // No value tells the store that the unreadable file couldn't be backed up, which
              // decides whether it may be overwritten.
              if (!copies) return std::nullopt;
              FileIO::copyFile(path, path + ".copy").ignore("an earlier case's copy may already be there");
              return path + ".copy";
            }) {}
  // Must stay declared before store: members are built in order and destroyed in reverse, so the
  // list exists whenever the store's callback appends to it.
  std::vector<std::string> notices;
  ProjectStore store;
};

class ProjectStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { root = folder.file("Projects"); }
  std::unique_ptr<Store> open(bool copies = true) {
    auto s = std::make_unique<Store>(folder.file("projects.json"), copies);
    s->store.rootOverride = root;
    return s;
  }
  TempFolder folder;
  std::string root;
};

TEST_F(ProjectStoreTest, ListFilesAreReadWhollyOrNotAtAll) {
  // One bad entry rejects the whole list: A is dropped along with B when B has no path. Unknown
  // keys are ignored, and a null parentPath reads like an absent one. Writes are blocked only
  // where the file was unreadable and no copy could be made, since saving would then destroy the
  // last copy.
  struct Case {
    const char* content;
    bool copies;
    std::vector<ProjectFolder> projects;
    std::vector<std::string> notices;
    bool writesBlocked;
  } cases[] = {
      {"[]", true, {}, {}, false},
      {"", true, {}, {}, false},
      {R"([{"name":"A","path":"/p/A","extra":1},{"name":"B","path":"/p/A/B","parentPath":"/p/A"},)"
       R"({"name":"C","path":"/p/C","parentPath":null}])",
       true,
       {{"A", "/p/A", std::nullopt}, {"B", "/p/A/B", "/p/A"}, {"C", "/p/C", std::nullopt}},
       {},
       false},
      {R"([{"name":"A","path":"/p/A"},{"name":"B"}])",
       true,
       {},
       {"Your project list could not be read; a copy was kept. Starting empty."},
       false},
      {R"([{"name":"A","path":7}])",
       false,
       {},
       {"Your project list could not be read; no copy could be made. Starting empty."},
       true},
      {R"({"name":"A","path":"/p"})",
       true,
       {},
       {"Your project list could not be read; a copy was kept. Starting empty."},
       false},
      {"\xff\xfe[", false, {}, {"Your project list could not be read; no copy could be made. Starting empty."}, true},
  };
  for (const auto& c : cases) {
    folder.write("projects.json", c.content);
    auto s = open(c.copies);
    EXPECT_EQ(s->store.projects(), c.projects) << c.content;
    EXPECT_EQ(s->notices, c.notices) << c.content;
    EXPECT_EQ(s->store.writesBlocked(), c.writesBlocked) << c.content;
  }
}

TEST_F(ProjectStoreTest, SavedListComesBackWithTheSameBytes) {
  // Paths that are not UTF-8 come from a root of such a name: no such name is created.
  root = folder.file("caf\xA9 \xff");
  // The root has to be changed before this call, because open() hands its value to the store.
  auto s = open();
  ASSERT_FALSE(FileIO::createDirectories(root));
  auto made = s->store.createProject("Outer", std::nullopt);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->path, root + "/Outer");
  auto nested = s->store.createProject("Inner", made->path);
  ASSERT_TRUE(nested && !s->store.saveFailed());
  auto again = open();
  // The bytes \xA9 and \xff are not valid UTF-8 here, so equal lists mean the file format carries
  // such paths without replacing anything.
  EXPECT_EQ(again->store.projects(), s->store.projects());
  EXPECT_EQ(again->store.projects()[1].parentPath, made->path);
}

TEST_F(ProjectStoreTest, NewProjectsTakeTheFirstFreeName) {
  auto s = open();
  EXPECT_EQ(projectMade(s->store, "  Drums \n").name, "Drums");
  EXPECT_EQ(projectMade(s->store, "Drums").name, "Drums 2");
  // A name held by a plain file is taken too.
  folder.write("Projects/Drums 3", "");
  // "Drums" and "Drums 2" are projects and "Drums 3" is the file, so the search stops at 4. What
  // is on disk decides, not just the list.
  auto fourth = s->store.createProject("Drums", std::nullopt);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->path, root + "/Drums 4");
  EXPECT_FALSE(fourth->parentPath);
  // Fills the numbers 5 to 999 with folders that aren't in the list. 999 is the last number tried,
  // so the next request fails instead of searching on.
  for (int n = 5; n <= 999; ++n) ASSERT_EQ(::mkdir((root + "/Drums " + std::to_string(n)).c_str(), 0755), 0);
  auto full = s->store.createProject("Drums", std::nullopt);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.reason(), "every name from \"Drums\" to \"Drums 999\" is taken");
  EXPECT_EQ(s->store.projects().size(), 3u);
}

TEST_F(ProjectStoreTest, UnacceptableNamesAndParents) {
  auto s = open();
  // Names are trimmed first, so a lone line end counts as empty while one in the middle is a
  // control character. The name with a zero byte is built with its length, because a plain literal
  // would end at the x.
  const std::pair<std::string, std::string> refused[] = {
      {"   ", "the name is empty"},
      {"\n", "the name is empty"},
      {"a/b", "a name can't hold \"/\""},
      {"../x", "a name can't hold \"/\""},
      {".", "\".\" names no new folder"},
      {"..", "\"..\" names no new folder"},
      {"caf\xA9", "the name is not valid text"},
      {"x\ny", "the name holds a control or format character"},
      {"\u202Eevil", "the name holds a control or format character"},
      {std::string("x\0y", 3), "the name holds a control or format character"},
      {std::string(256, 'x'), "the name is longer than 255 bytes"},
  };
  for (const auto& [name, why] : refused) {
    auto made = s->store.createProject(name, std::nullopt);
    ASSERT_FALSE(made) << name;
    EXPECT_EQ(made.reason(), why) << name;
  }
  // "x\0y" cut at its zero byte would have made this folder.
  EXPECT_FALSE(FileIO::exists(root + "/x"));
  // Linux takes these as they are.
  for (const char* name : {".hidden", "a:b"}) EXPECT_EQ(projectMade(s->store, name).name, name);
  // A link inside the parent that leads out is no child of it.
  ASSERT_EQ(::symlink("/", folder.file("out").c_str()), 0);
  // "out" is a plain name, but the link resolves to "/", outside the parent. "in" doesn't exist
  // yet and is accepted, as a new folder's name has to be.
  EXPECT_FALSE(ProjectStore::safeChildURL("out", folder.path()));
  EXPECT_EQ(ProjectStore::safeChildURL("in", folder.path()), folder.file("in"));

  // An unknown parent puts the project in the root.
  auto stray = s->store.createProject("Stray", folder.path());
  ASSERT_TRUE(stray);
  EXPECT_EQ(stray->path, root + "/Stray");
  EXPECT_FALSE(stray->parentPath);
}

TEST_F(ProjectStoreTest, RemovingTakesNestedProjectsAndLeavesTheFolders) {
  auto s = open();
  auto outer = projectMade(s->store, "Outer");
  auto other = projectMade(s->store, "Other");
  auto inner = projectMade(s->store, "Inner", outer.path);
  auto deepest = projectMade(s->store, "Deepest", inner.path);
  // Removal follows parentPath through all levels: Deepest goes although its parent is Inner, not
  // Outer. The result starts with the project asked for.
  EXPECT_EQ(s->store.removeProject(outer.path), (std::vector<std::string>{outer.path, inner.path, deepest.path}));
  EXPECT_EQ(s->store.projects(), std::vector<ProjectFolder>{other});
  EXPECT_TRUE(FileIO::isDirectory(deepest.path));
  EXPECT_TRUE(s->store.removeProject("/not/listed").empty());
  EXPECT_EQ(open()->store.projects(), std::vector<ProjectFolder>{other});

  // A hand-made cycle ends.
  s->store.replace({{"A", "/a", "/b"}, {"B", "/b", "/a"}, {"C", "/c", std::nullopt}});
  // A and B name each other as parent, so a walk that didn't remember what it had taken would not
  // end. Each appears once, and C is untouched.
  EXPECT_EQ(s->store.removeProject("/a"), (std::vector<std::string>{"/a", "/b"}));
}

TEST_F(ProjectStoreTest, RenameRewritesThePathsBelowTheMovedFolder) {
  auto s = open();
  s->store.rootOverride = "/X/Old/root";
  // "/X/Older" begins with the same letters as "/X/Old" but isn't below it, so a bare prefix
  // comparison would wrongly rewrite it.
  s->store.replace({{"Old", "/X/Old", std::nullopt},
                    {"Sub", "/X/Old/Sub", "/X/Old"},
                    {"Older", "/X/Older", std::nullopt},
                    {"Deep", "/X/Old/Sub/Deep", "/X/Old/Sub"}});
  auto pairs = s->store.renameProject("/X/Old", "/X/New", "New");
  // The pairs tell other stores what to move: the renamed folder first, then those below it, each
  // with its full old and new path.
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                       {"/X/Old", "/X/New"}, {"/X/Old/Sub", "/X/New/Sub"}, {"/X/Old/Sub/Deep", "/X/New/Sub/Deep"}}));
  // Both path and parentPath are rewritten and the order is kept, but only the renamed project
  // gets a new name.
  EXPECT_EQ(s->store.projects(), (std::vector<ProjectFolder>{{"New", "/X/New", std::nullopt},
                                                             {"Sub", "/X/New/Sub", "/X/New"},
                                                             {"Older", "/X/Older", std::nullopt},
                                                             {"Deep", "/X/New/Sub/Deep", "/X/New/Sub"}}));
  // The root lies below the moved folder too, so it must follow, or new projects would be made at
  // the old place.
  EXPECT_EQ(s->store.rootOverride, "/X/New/root");
  EXPECT_TRUE(s->store.renameProject("/X/Gone", "/X/Else", "Else").empty());
}

TEST_F(ProjectStoreTest, BlockedWritesKeepTheChangeInMemoryAndSaySo) {
  folder.write("projects.json", "{broken");
  auto s = open(false);
  ASSERT_TRUE(s->store.writesBlocked());
  auto made = s->store.createProject("Kept", std::nullopt);
  ASSERT_TRUE(made);
  // The creation itself succeeds: the folder is on disk and the project is known. Only
  // saveFailed() tells that the list won't outlast this store.
  EXPECT_TRUE(FileIO::isDirectory(made->path));
  EXPECT_TRUE(s->store.isKnownProject(made->path));
  EXPECT_TRUE(s->store.saveFailed());
  // The unreadable text must stay as it was, since no copy of it exists.
  EXPECT_EQ(FileIO::read(folder.file("projects.json")), "{broken");
}

}  // namespace

// The list is written off the main thread; whoever waits for it hears once the write ended,
// and a list that could not be written says so.
TEST_F(ProjectStoreTest, ChangesAreWrittenOffTheMainThreadAndTheirOutcomeIsHeard) {
  // Opened before the background scope begins, so the load is not part of what the main thread
  // guard is asked about below.
  auto s = open();
  std::vector<bool> heard;
  {
    BackgroundStoreWrites background;
    projectMade(s->store, "One");
    projectMade(s->store, "Two");
    // Asked for after two changes, and heard once for both, with false meaning that the save
    // succeeded.
    s->store.whenSaved([&](bool failed) { heard.push_back(failed); });
    ASSERT_TRUE(BackgroundStoreWrites::settle());
    EXPECT_EQ(MainThreadGuard::violationCount(), 0);
    for (const auto& violation : MainThreadGuard::violations()) ADD_FAILURE() << violation.place;
  }
  EXPECT_EQ(heard, std::vector<bool>{false});
  EXPECT_EQ(open()->store.projects().size(), 2u);

  // A folder where the file was: the write fails.
  ASSERT_FALSE(FileIO::removeFile(folder.file("projects.json")));
  // A folder with a child can't be replaced by a file, so the write fails whichever user runs the
  // test.
  ASSERT_FALSE(FileIO::createDirectories(folder.file("projects.json/in-the-way")));
  {
    BackgroundStoreWrites background;
    s->store.removeProject(s->store.projects()[0].path);
    s->store.whenSaved([&](bool failed) { heard.push_back(failed); });
    ASSERT_TRUE(BackgroundStoreWrites::settle());
  }
  // The second listener is told true, so a failed write still answers whoever waits rather than
  // leaving them without word.
  EXPECT_EQ(heard, (std::vector<bool>{false, true}));
  EXPECT_TRUE(s->store.saveFailed());
}
