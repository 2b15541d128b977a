/*
 * Checks how a saved session is sorted into entries that are usable, offline or rejected, and how
 * that plan then replaces the folders and project rows of a library database. It also covers the
 * choice of the default session file and the re-check of folders that come back or go away. Most
 * cases pass in fakeStatus, so the text of a path decides its state and the disk plays no part;
 * the hidden-folder case and the benchmark use the real policy.
 */
#include "sessions/DefaultSessionPlan.h"
#include "sessions/OfflineRecheck.h"
#include "sessions/SessionRestorePlan.h"

#include "library/LibraryDatabase.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/queues/MainQueue.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Status = RootPolicy::Status;
using Kind = Status::Kind;

// Paths under /on are usable, under /off offline, "/" and "/file" rejected.
Status fakeStatus(const std::string& path) {
  // The first match wins, and whatever matches nothing is usable, relative paths included. So when
  // a relative path is refused in a test, the plan did it and not this function.
  if (path == "/") return {Kind::rejected, "too broad a root"};
  if (path == "/file") return {Kind::rejected, "not a directory"};
  if (path.rfind("/off", 0) == 0) return {Kind::offline, "does not exist (volume not mounted or folder removed)"};
  return {Kind::usable, ""};
}

bool noImports(const std::string&) { return false; }

// The index makes each path different, so the session holds exactly folders + projects offline
// entries and none can merge with another.
Session manyOffline(int folders, int projects) {
  Session s;
  for (int i = 0; i < folders; ++i) s.folders.push_back({"F", "/off/f" + std::to_string(i)});
  for (int i = 0; i < projects; ++i) s.projects.push_back({"P", "/off/p" + std::to_string(i), std::nullopt});
  return s;
}

}  // namespace

TEST(SessionRestorePlan, KeepsOfflineEntriesAndRejectsBadOnes) {
  Session s;
  // One folder for each outcome: usable, offline, relative, two refused by the status, and an
  // import. fakeStatus would pass the relative path and the import, so other checks have to stop
  // them.
  s.folders = {{"On", "/on/a"}, {"Off", "/off/b"}, {"Rel", "relative/Sounds"},
               {"Root", "/"},   {"File", "/file"}, {"Import", "/on/imports"}};
  s.projects = {{"Gone", "/off/P", std::nullopt}, {"Nested", "/off/P/Sub", "/off/P"}, {"Here", "/on/Q", std::nullopt}};
  auto plan = SessionRestorePlan::make(
      s, [](const std::string& p) { return p == "/on/imports"; }, fakeStatus);
  // Six folders went in: two stay, three are listed as rejected, and the import is dropped without
  // being reported in either list.
  ASSERT_EQ(plan.folders.size(), 2u);
  EXPECT_EQ(plan.folders[1].name, "Off");
  EXPECT_EQ(plan.offlineFolderPaths, std::set<std::string>{"/off/b"});
  ASSERT_EQ(plan.projects.size(), 3u);
  EXPECT_EQ(plan.projects[1].parentPath, "/off/P");
  EXPECT_EQ(plan.offlineProjectPaths, (std::set<std::string>{"/off/P", "/off/P/Sub"}));
  EXPECT_EQ(plan.rejected, (std::vector<SessionRestorePlan::Rejected>{{"relative/Sounds", "not an absolute file path"},
                                                                      {"/", "too broad a root"},
                                                                      {"/file", "not a directory"}}));
  ASSERT_EQ(plan.availableFolders().size(), 1u);
  EXPECT_EQ(plan.availableFolders()[0].path, "/on/a");
  ASSERT_EQ(plan.availableProjects().size(), 1u);
  EXPECT_EQ(plan.availableProjects()[0].path, "/on/Q");
}

// A session file can come from anyone: by default it may not name what a user may choose, a
// hidden folder of the home or a system tree, while the offline re-check takes such a folder.
TEST(SessionRestorePlan, ASessionFileMayNotNameHiddenOrSystemFolders) {
  const std::string hidden = Paths::join(Folders::home(), ".local/share/Samples");
  // The call gives back a failure, so false means the folder is there. It has to exist: the
  // refusal below must come from where it lies, and nowAvailable has to find it.
  ASSERT_FALSE(FileIO::createDirectories(hidden));
  TempFolder temp;
  Session s;
  s.folders = {{"Hidden", hidden}, {"System", "/usr/share"}, {"Sounds", temp.path()}};
  auto plan = SessionRestorePlan::make(s, noImports);
  ASSERT_EQ(plan.folders.size(), 1u);
  EXPECT_EQ(plan.folders[0].path, temp.path());
  EXPECT_EQ(plan.rejected, (std::vector<SessionRestorePlan::Rejected>{{hidden, "too broad a root"},
                                                                      {"/usr/share", "too broad a root"}}));
  EXPECT_EQ(OfflineRecheck::nowAvailable({hidden}), std::vector<std::string>{hidden});
}

TEST(SessionRestorePlan, OfflineCapCountsFoldersFirst) {
  // Folders and projects share 2000 offline places, and folders take theirs first. With 1999
  // folders and 2 projects one place is left, so one project is kept and one rejected; with 2001
  // folders one folder is rejected.
  const struct {
    int folders, projects;
    size_t keptProjects, rejected;
  } cases[] = {{2000, 1, 0, 1}, {1999, 2, 1, 1}, {1999, 1, 1, 0}, {2001, 0, 0, 1}};
  for (const auto& c : cases) {
    auto plan = SessionRestorePlan::make(manyOffline(c.folders, c.projects), noImports, fakeStatus);
    EXPECT_EQ(plan.projects.size(), c.keptProjects) << c.folders << "+" << c.projects;
    EXPECT_EQ(plan.rejected.size(), c.rejected) << c.folders << "+" << c.projects;
    EXPECT_LE(plan.offlineFolderPaths.size() + plan.offlineProjectPaths.size(), 2000u);
    for (const auto& r : plan.rejected) EXPECT_EQ(r.reason, "too many offline entries");
  }
}

// The flag that ends an expected plan is true in the rows where S is loaded though another path,
// or none, was configured. A configured file that exists but does not decode stays the choice: the
// second row reports C as undecodable although S exists. When neither file exists, damaged turns
// createEmpty into captureWorkspace.
TEST(DefaultSessionPlan, TruthTable) {
  using K = DefaultSessionPlan::Kind;
  const std::string C = "/c/Default.tambrelix", S = "/support/template.tambrelix";
  const struct {
    std::optional<std::string> configured;
    bool cExists, sExists, decodes, damaged;
    DefaultSessionPlan expected;
  } cases[] = {
      {C, true, false, true, false, {K::load, C, false}},
      {C, true, true, false, false, {K::undecodable, C, false}},
      {C, false, false, true, false, {K::createEmpty, C, false}},
      {C, false, false, true, true, {K::captureWorkspace, C, false}},
      {C, false, true, true, false, {K::load, S, true}},
      {std::nullopt, false, true, true, false, {K::load, S, true}},
      {std::string(), false, true, true, false, {K::load, S, true}},
      {S, false, true, true, false, {K::load, S, false}},
      {std::nullopt, false, true, false, false, {K::undecodable, S, false}},
      {std::nullopt, false, false, true, false, {K::createEmpty, S, false}},
      {std::string(), false, false, true, true, {K::captureWorkspace, S, false}},
  };
  for (const auto& c : cases) {
    auto plan = DefaultSessionPlan::make(
        c.configured, S, c.damaged, [&](const std::string& p) { return p == C ? c.cExists : p == S && c.sExists; },
        [&](const std::string&) { return c.decodes; });
    EXPECT_EQ(plan, c.expected) << c.configured.value_or("(none)") << " " << c.cExists << c.sExists << c.decodes
                                << c.damaged;
  }
}

TEST(OfflineRecheck, ComingBackAndGoingAway) {
  // The result comes in path order, /on/b before /on/z, although they were written the other way
  // round; offlineAmong below keeps the order it was given.
  EXPECT_EQ(OfflineRecheck::nowAvailable({"/off/x", "/on/z", "/on/b", "/"}, fakeStatus),
            (std::vector<std::string>{"/on/b", "/on/z"}));
  EXPECT_EQ(OfflineRecheck::offlineAmong({"/off/b", "off/rel", "/on/a", "/off/a"}, fakeStatus),
            (std::vector<std::string>{"/off/b", "/off/a"}));
  // The second argument holds the paths already known to be offline. They are left out, so a
  // folder is reported when it goes away and not again.
  EXPECT_EQ(OfflineRecheck::newlyOffline({"/off/b", "/off/a"}, {"/off/b"}, fakeStatus),
            std::vector<std::string>{"/off/a"});
  EXPECT_TRUE(OfflineRecheck::newlyOffline({"/off/b"}, {"/off/b"}, fakeStatus).empty());
}

TEST(SessionRestorePlan, ApplyReplacesFoldersAndProjectRows) {
  TempFolder temp;
  auto database = LibraryDatabase::atFile(temp.file("library.sqlite"));
  database->addFolder("Previous", "/previous");
  // The rows share one folderName, so the path alone can decide which of them stay.
  auto row = [](const std::string& path) {
    LibraryDatabase::Row r;
    r.path = path;
    r.name = Paths::lastComponent(path);
    r.folderName = "//projects//";
    r.format = "WAV";
    r.sizeBytes = 1;
    return r;
  };
  database->insert({row("/on/Q/a.wav"), row("/old/P/b.wav"), row("/on/QQ/c.wav")});
  Session s;
  s.folders = {{"On", "/on/a"}, {"Off", "/off/b"}};
  s.projects = {{"Q", "/on/Q", std::nullopt}, {"Gone", "/off/P", std::nullopt}};
  std::optional<bool> taken;
  // The plan is a temporary that ends with this statement, so the work that finishes later must
  // not refer to it.
  SessionRestorePlan::make(s, noImports, fakeStatus).apply(*database, [&](bool took) { taken = took; });
  EXPECT_FALSE(taken) << "heard on the main queue, not in the call";
  // The callback writes into a local variable, so the test runs the queue here, up to a limit,
  // before it reads the answer.
  ASSERT_TRUE(MainQueue::runUntil([&] { return taken.has_value(); }, 30));
  EXPECT_TRUE(*taken);
  std::vector<std::string> folders;
  for (const auto& f : database->folders()) folders.push_back(f.name + " " + f.path);
  EXPECT_EQ(folders, (std::vector<std::string>{"Off /off/b", "On /on/a"}));
  EXPECT_TRUE(database->row("/on/Q/a.wav"));
  EXPECT_FALSE(database->row("/old/P/b.wav"));
  EXPECT_FALSE(database->row("/on/QQ/c.wav")) << "a sibling whose name begins like a project is not inside it";
}

// The plan of a session naming many missing folders, with the user's places resolved for every
// folder (as each single status call does) and once for the plan. Prints figures and is no gate:
// TAMBRELIX_SESSION_BENCHMARK=<folders> runs it.
TEST(SessionRestorePlanBenchmark, ManyMissingFolders) {
  const char* size = std::getenv("TAMBRELIX_SESSION_BENCHMARK");
  if (!size) GTEST_SKIP() << "a benchmark: TAMBRELIX_SESSION_BENCHMARK=<folders> runs it";
  Session session;
  for (int i = 0; i < std::atoi(size); ++i)
    session.folders.push_back({"Gone " + std::to_string(i), "/media/gone/Gone " + std::to_string(i)});
  auto none = [](const std::string&) { return false; };
  auto seconds = [](const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // Naming the status function makes the plan call it for each folder by itself; the call below
  // leaves it out and lets the plan resolve the places once.
  const double each = seconds([&] { SessionRestorePlan::make(session, none, RootPolicy::sessionFileStatus); });
  const double once = seconds([&] { SessionRestorePlan::make(session, none); });
  std::printf("[plan] %zu missing folders: places for every folder %.2f s, once a plan %.2f s\n",
              session.folders.size(), each, once);
}
