/*
 * Sends project messages through the bridge with `call` and compares the answers with what
 * happened around them: folders on disk, the allowed roots, the library's rows, the log and the
 * events sent to the page. The fixture points the projects location at a fresh folder, and
 * `create` is the shared way to make a project there. Tests that need a restart or a replaced
 * service drop the bridge and build it again. Work that finishes after its answer is waited for by
 * running the main queue until a condition holds.
 */
#include "bridge/LibraryFixture.h"

#include "bridge/library/LibraryFolderHandlers.h"
#include "bridge/library/LibraryUpkeep.h"
#include "bridge/projects/ProjectListHandlers.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/PathText.h"
#include "platform/formats/SqliteDb.h"
#include "platform/queues/Log.h"
#include "support/AudioFixtures.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>

namespace {

using json = nlohmann::json;

class ProjectList : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    root = folder.file("Projects");
    // The settings are read whole, one field is changed and the whole is handed back, so the other
    // settings keep their values. The file and settings calls return something false on success,
    // hence ASSERT_FALSE.
    auto current = settings->settings();
    current.projectsRootPath = root;
    ASSERT_FALSE(FileIO::createDirectories(root));
    ASSERT_FALSE(settings->update(current));
  }

  // Returns the "project" object of the answer. A refusal fails the test through EXPECT and yields
  // a null value, so callers that convert its "path" to a string then throw instead of going on
  // with an empty path.
  json create(const std::string& name, std::optional<std::string> parent = std::nullopt) {
    json body = json::array({PathText::toJson(name)});
    if (parent) body.push_back(PathText::toJson(*parent));
    auto answer = call("createProject", body);
    EXPECT_FALSE(answer->error) << *answer->error;
    return answer->result.value_or(json())["project"];
  }

  // The projects location; a project made without a parent lies directly in it.
  std::string root;
};

// A refused project is answered with one text; the log says why.
TEST_F(ProjectList, RefusalsAnswerOneTextAndLogWhy) {
  // One real project, so that the path cases below fail because of how the path is written and the
  // closing checks have exactly one entry to find.
  create("Listed");
  std::vector<std::string> logged;
  Log::setCapture([&](const std::string& line) { logged.push_back(line); });
  const char* const refused = "Could not create project";
  // Strings with NULs carry an explicit length, since a literal would otherwise end at the first
  // one. A doubled NUL in the text form stands for a real NUL: in a name it is refused as a
  // control character, in a path as a NUL. A single one, as in "a\0b", can't be read at all. The
  // 256-byte name is one over the limit. For scanning, the projects location, a library folder and
  // "/Listed/" with its trailing slash are all unknown, because only the path as listed matches.
  struct Case {
    const char* message;
    json body;
    const char* error;
    const char* why = nullptr;  // the reason logged
  } cases[] = {
      {"createProject", json::array(), refused, "no name"},
      {"createProject", json::array({7}), refused, "no name"},
      {"createProject", json::array({"  \n"}), refused, "the name is empty"},
      {"createProject", json::array({"a/b"}), refused, "a name can't hold \"/\""},
      {"createProject", json::array({".."}), refused, "\"..\" names no new folder"},
      {"createProject", json::array({std::string("x\0\0y", 4)}),  // a NUL
       refused, "the name holds a control or format character"},
      {"createProject", json::array({"line\nfeed"}), refused, "the name holds a control or format character"},
      {"createProject", json::array({"bell\x07"}), refused, "the name holds a control or format character"},
      {"createProject", json::array({"\u202Eevil"}), refused, "the name holds a control or format character"},
      {"createProject", json::array({PathText::toJson("caf\xA9")}), refused, "the name is not valid text"},
      {"createProject", json::array({std::string(256, 'a')}), refused, "the name is longer than 255 bytes"},
      {"createProject", json::array({std::string("a\0b", 3)}), "The name can't be read"},
      {"createProject", json::array({"Sub", root + std::string("/Listed\0\0", 9)}),
       "A path can't hold a NUL character"},
      {"scanFolder", json::array({root + std::string("/Listed\0\0", 9)}), "A path can't hold a NUL character"},
      {"scanFolder", json::array(), "Unknown project"},
      {"scanFolder", json::array({root}), "Unknown project"},
      {"scanFolder", json::array({libraryFolder}), "Unknown project"},
      {"scanFolder", json::array({root + "/Listed/"}), "Unknown project"},
  };
  for (const auto& c : cases) {
    logged.clear();
    auto answer = call(c.message, c.body);
    EXPECT_EQ(answer->error, c.error) << c.message << " " << c.body;
    EXPECT_EQ(answer->count, 1);
    // Cases without a reason leave the log unchecked; the others look for the exact line among
    // whatever else was logged.
    if (c.why) {
      EXPECT_NE(std::find(logged.begin(), logged.end(), std::string("TAMBRELIX: project not created: ") + c.why),
                logged.end())
          << c.body;
    }
  }
  // The capture holds a reference to the local `logged`, so it must be gone before the test
  // returns.
  Log::setCapture(nullptr);
  // No refusal left an entry in the list or a folder on disk.
  EXPECT_EQ(call("getProjects")->result->size(), 1u);
  EXPECT_EQ(FileIO::list(root), std::vector<std::string>{"Listed"});
}

TEST_F(ProjectList, ACreatedProjectIsListedAllowedAndKeptAcrossARestart) {
  // The spaces around the name are trimmed, giving "Drums" for both the name and the folder.
  auto answer = call("createProject", json::array({"  Drums "}));
  std::string drums = root + "/Drums";
  // The answer holds the new project and the whole list after it. Only the list entries carry
  // "offline".
  EXPECT_EQ(answer->result,
            json({{"project", {{"name", "Drums"}, {"path", drums}}},
                  {"projects", json::array({{{"name", "Drums"}, {"path", drums}, {"offline", false}}})}}));
  EXPECT_TRUE(FileIO::isDirectory(drums));
  // The file does not exist: being allowed depends on the path lying under a root.
  EXPECT_TRUE(roots.isAllowed(drums + "/take.wav"));
  // A parent path as the second argument puts the folder inside the parent and adds "parentPath"
  // to the object.
  auto kicks = create("Kicks", drums);
  EXPECT_EQ(kicks, json({{"name", "Kicks"}, {"path", drums + "/Kicks"}, {"parentPath", drums}}));

  // A fresh bridge on the same home lists and allows them again.
  bridge.reset();
  // The roots belong to the fixture and outlive the bridge. Without emptying them the check below
  // would pass on leftovers rather than on what the new bridge adds.
  for (const auto& r : roots.roots()) roots.remove(r);
  makeBridge();
  EXPECT_EQ(call("getProjects")->result->size(), 2u);
  EXPECT_TRUE(roots.isAllowed(drums + "/Kicks/take.wav"));
}

// Names Linux folders take: a colon, a leading dot.
TEST_F(ProjectList, NamesWithAColonOrALeadingDotAreCreated) {
  for (const char* name : {"Take: 2", ".sketches", "a:b"}) {
    SCOPED_TRACE(name);
    auto project = create(name);
    EXPECT_EQ(project, json({{"name", name}, {"path", root + "/" + name}}));
    EXPECT_TRUE(FileIO::isDirectory(root + "/" + name));
  }
  EXPECT_EQ(call("getProjects")->result->size(), 3u);
}

// What stops the folder itself is logged too: every name taken, a place outside the projects
// location.
TEST_F(ProjectList, AFolderThatCannotBeMadeLogsWhy) {
  // Takes "Drums" for n = 1, then "Drums 2" up to "Drums 999": the whole run of names that
  // creation tries before it gives up.
  for (int n = 1; n <= 999; ++n)
    ASSERT_FALSE(FileIO::createDirectories(root + "/Drums" + (n == 1 ? "" : " " + std::to_string(n))));
  // A link that leads out of the projects location is no place for a project.
  ASSERT_EQ(::symlink(folder.file("elsewhere").c_str(), (root + "/Out").c_str()), 0);
  std::vector<std::string> logged;
  Log::setCapture([&](const std::string& line) { logged.push_back(line); });
  // "Drums" runs out of free names, while "Out" is refused because the link would take the folder
  // elsewhere.
  EXPECT_EQ(call("createProject", json::array({"Drums"}))->error, "Could not create project");
  EXPECT_EQ(call("createProject", json::array({"Out"}))->error, "Could not create project");
  Log::setCapture(nullptr);
  for (const std::string& why :
       {std::string("every name from \"Drums\" to \"Drums 999\" is taken"), "the folder would lie outside " + root}) {
    EXPECT_NE(std::find(logged.begin(), logged.end(), "TAMBRELIX: project not created: " + why), logged.end()) << why;
  }
  // The thousand or so folders already on disk are not projects: the list holds only what was
  // created through it.
  EXPECT_EQ(call("getProjects")->result, json::array());
}

// A lone \xA9 or \xFF byte is not valid UTF-8, so it can't stand in JSON as it is. The page gets
// an encoded form and sends it back untouched, and decoding it must give the same bytes.
TEST_F(ProjectList, PathsOfAnyBytesComeBackUnchanged) {
  // Such paths come from a projects location of such a name: no such name is created.
  std::string odd = folder.file("caf\xA9");
  ASSERT_FALSE(FileIO::createDirectories(odd));
  auto current = settings->settings();
  current.projectsRootPath = odd;
  ASSERT_FALSE(settings->update(current));
  auto project = create("Take");
  ASSERT_TRUE(project.is_object());
  // A path that can't be decoded becomes "" and fails the comparison below.
  std::string path = PathText::fromJson(project["path"].get<std::string>()).value_or("");
  EXPECT_EQ(path, odd + "/Take");
  EXPECT_TRUE(FileIO::isDirectory(path));
  AudioFixtures::write(path + "/t\xFF.wav", AudioFixtures::testSignal(1, 4410));
  auto files = call("scanFolder", json::array({project["path"]}))->result;
  ASSERT_TRUE(files && files->size() == 1u) << files.value_or(json());
  EXPECT_EQ(PathText::fromJson((*files)[0]["path"].get<std::string>()), path + "/t\xFF.wav");
  EXPECT_EQ(call("removeProject", json::array({project["path"]}))->result, json::array());
  EXPECT_TRUE(MainQueue::runUntil([&] { return !database->row(path + "/t\xFF.wav"); }, 5));
}

TEST_F(ProjectList, RemovingTakesNestedProjectsOffTheListAndTheRoots) {
  std::string outer = create("Outer")["path"];
  std::string inner = create("Inner", outer)["path"];
  std::string other = create("Other")["path"];
  // A project folder that is also a library folder stays allowed.
  ASSERT_TRUE(database->addFolder("Inner", inner));
  AudioFixtures::write(inner + "/a.wav", AudioFixtures::testSignal(1, 4410));
  // Scanning the outer project also records the files of the project nested in it.
  ASSERT_TRUE(call("scanFolder", json::array({outer}))->result);
  EXPECT_TRUE(database->row(inner + "/a.wav"));
  // Both paths are marked offline by hand, so removal has to clear the mark of the removed project
  // and leave the other.
  LibraryUpkeep::state(*bridge).offlineProjectPaths = {outer, other};

  EXPECT_EQ(call("removeProject", json::array({outer}))->result,
            json::array({{{"name", "Other"}, {"path", other}, {"offline", false}}}));
  // Removing takes a project off the list only; its folders and files stay on disk.
  EXPECT_TRUE(FileIO::isDirectory(inner));
  EXPECT_FALSE(roots.isAllowed(outer + "/x.wav"));
  EXPECT_TRUE(roots.isAllowed(inner + "/x.wav"));
  EXPECT_TRUE(roots.isAllowed(other + "/x.wav"));
  EXPECT_EQ(LibraryUpkeep::state(*bridge).offlineProjectPaths, std::set<std::string>{other});
  EXPECT_TRUE(MainQueue::runUntil([&] { return !database->row(inner + "/a.wav"); }, 5))
      << "the project rows go with the project";
  // A missing, non-text or unlisted path is answered with the unchanged list.
  for (json body : {json::array(), json::array({7}), json::array({"/not/listed"})})
    EXPECT_EQ(call("removeProject", body)->result->size(), 1u) << body;
}

// With only the project's path the answer lists every file, however many; a window is answered
// only when the page asks for one, at most as big as a library list's page.
TEST_F(ProjectList, AScanAnswersEveryFileOrTheWindowAskedFor) {
  std::string project = create("Big")["path"];
  // One file more than a window may hold, so a capped answer can be told from a full one.
  const size_t count = ProjectListHandlers::maxScannedFilesAnswered + 1;
  AudioFixtures::write(project + "/0.wav", AudioFixtures::testSignal(1, 441));
  // Hard links give thousands of names to one written file, which is far cheaper than writing
  // audio for each.
  for (size_t i = 1; i < count; ++i)
    ASSERT_EQ(::link((project + "/0.wav").c_str(), (project + "/" + std::to_string(i) + ".wav").c_str()), 0);
  // A null window is left out of the message altogether, which asks for every file.
  auto scanned = [&](json window) {
    json body = json::array({project});
    if (!window.is_null()) body.push_back(window);
    auto files = call("scanFolder", body)->result.value_or(json());
    EXPECT_TRUE(files.is_array()) << files;
    return files;
  };
  auto every = scanned(nullptr);
  ASSERT_EQ(every.size(), count);
  // The full list and a window use the same order, so the last file is found at offset count - 1
  // in both.
  EXPECT_EQ(every[count - 1], scanned({{"offset", count - 1}})[0]);
  // Something that is not an object counts as no window, but an empty object is a window and gets
  // the largest size, as does a limit of 1e9.
  EXPECT_EQ(scanned("not a window").size(), count);
  EXPECT_EQ(scanned(json::object()).size(), ProjectListHandlers::maxScannedFilesAnswered);
  EXPECT_EQ(scanned({{"limit", 1e9}}).size(), ProjectListHandlers::maxScannedFilesAnswered);
  auto all = scanned({{"limit", 2}});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].size(), 10u) << "a library file object";
  // A window is cut at the end of the list: from offset count - 1 a limit of 5 gives one file, and
  // from offset count it gives none. A limit of 0 is raised to 1, and a negative offset still
  // finds a file.
  EXPECT_EQ(scanned({{"offset", count - 1}, {"limit", 5}}).size(), 1u);
  EXPECT_EQ(scanned({{"offset", count}}).size(), 0u);
  EXPECT_EQ(scanned({{"offset", -3}, {"limit", 0}}).size(), 1u);
  // A window trims the answer, not the scan: the library still has a row for each file.
  LibraryDatabase::Query query;
  query.pathPrefix = project + "/";
  EXPECT_EQ(database->count(query, 100000).value, int64_t(count));
}

// The rows of a removed project go on the library's queue: the answer does not wait for them.
TEST_F(ProjectList, RemovingAProjectLeavesItsRowsToTheLibrarysQueue) {
  std::string project = create("Gone")["path"];
  AudioFixtures::write(project + "/a.wav", AudioFixtures::testSignal(1, 441));
  ASSERT_TRUE(call("scanFolder", json::array({project}))->result);
  ASSERT_TRUE(database->row(project + "/a.wav"));
  // A second connection takes SQLite's write lock at once, so no row can be deleted until the
  // rollback. The answer below has to arrive while the lock is held.
  auto blocker = SqliteDb::open(folder.file("library.sqlite"));
  ASSERT_TRUE(blocker && blocker->exec("BEGIN IMMEDIATE;"));
  EXPECT_EQ(call("removeProject", json::array({project}))->result, json::array());
  ASSERT_TRUE(blocker->exec("ROLLBACK;"));
  EXPECT_TRUE(MainQueue::runUntil([&] { return !database->row(project + "/a.wav"); }, 10));
}

TEST_F(ProjectList, AListThatCannotBeSavedIsReportedAndNotChanged) {
  // A folder where the list file should be: it cannot be read, kept aside or replaced.
  bridge.reset();
  ASSERT_EQ(::mkdir(serviceSet.calls.projectsFile.c_str(), 0755), 0);
  // A file inside keeps the folder from being removed as an empty one.
  folder.write("projects.json/inside", "x");
  makeBridge();
  ASSERT_TRUE(bridge->projectStore().writesBlocked());

  EXPECT_EQ(call("createProject", json::array({"Lost"}))->error, "The project list could not be saved");
  EXPECT_EQ(call("getProjects")->result, json::array());
  // A failed save must not leave the folder allowed either, or the roots would disagree with the
  // list.
  auto listed = roots.roots();
  EXPECT_EQ(std::count(listed.begin(), listed.end(), root + "/Lost"), 0);

  // Puts an entry straight into the store, past the handler, so there is something whose removal
  // can fail. It must still be listed afterwards.
  bridge->projectStore().replace({{"Kept", root + "/Kept", std::nullopt}});
  EXPECT_EQ(call("removeProject", json::array({root + "/Kept"}))->error, "The project list could not be saved");
  EXPECT_EQ(call("getProjects")->result->size(), 1u);
}

TEST_F(ProjectList, AProjectOnAMissingVolumeIsUnavailableAndNeverRecreated) {
  std::string gone = create("Gone")["path"];
  std::string here = create("Here")["path"];
  // Deleting the folder stands in for a volume that is not mounted.
  ASSERT_FALSE(FileIO::removeTree(gone));

  // This answer tells the page what is missing, and a scan of such a project gives an object with
  // "missing" instead of a list of files.
  EXPECT_EQ(call("projectAvailability")->result, json::array({gone}));
  EXPECT_EQ(call("scanFolder", json::array({gone}))->result, json({{"missing", true}, {"path", gone}}));
  EXPECT_EQ(call("getProjects")->result, json::array({{{"name", "Gone"}, {"path", gone}, {"offline", true}},
                                                      {{"name", "Here"}, {"path", here}, {"offline", false}}}));
  // The page was told: a check finds nothing new.
  bridge->projectAvailability().check(true, 0);
  EXPECT_TRUE(eventsNamed("projectsMissing").empty());
  EXPECT_FALSE(FileIO::exists(gone));

  ASSERT_FALSE(FileIO::createDirectories(gone));
  // The check finishes later, so each one is waited for before the disk changes again; otherwise
  // the two changes could merge into one event.
  bridge->projectAvailability().check(true, 1);
  MainQueue::runUntil([&] { return !bridge->projectAvailability().inFlight(); }, 5);
  ASSERT_FALSE(FileIO::removeTree(here));
  bridge->projectAvailability().check(true, 2);
  MainQueue::runUntil([&] { return !bridge->projectAvailability().inFlight(); }, 5);
  // Each event carries the whole set of missing paths, not the change: empty once "Gone" is back,
  // then "Here" alone.
  EXPECT_EQ(eventsNamed("projectsMissing"), (std::vector<json>{{{"paths", json::array()}}, {{"paths", {here}}}}));
  EXPECT_FALSE(FileIO::exists(here));
}

TEST_F(ProjectList, TheOfflineRecheckCoversProjects) {
  std::string disk = folder.file("Projects/Disk");
  std::string project = create("Disk")["path"];
  ASSERT_EQ(project, disk);
  // The folder is renamed rather than deleted, so the same project can come back later.
  std::filesystem::rename(disk, folder.file("unplugged"));
  auto recheck = [&] {
    LibraryUpkeep::recheckOfflineEntries(*bridge);
    MainQueue::runUntil([&] { return !LibraryUpkeep::state(*bridge).recheckRunning; }, 30);
  };
  // Two rechecks are asked for in a row, the first without waiting. The page must still hear of
  // the lost project once.
  LibraryUpkeep::recheckOfflineEntries(*bridge);
  recheck();
  // The event gives names, "projects" for those that came back and "wentOfflineProjects" for those
  // lost, while the kept state holds paths.
  EXPECT_EQ(eventsNamed("offlineChanged"), (std::vector<json>{{{"folders", json::array()},
                                                               {"projects", json::array()},
                                                               {"wentOfflineFolders", json::array()},
                                                               {"wentOfflineProjects", {"Disk"}}}}));
  EXPECT_EQ(LibraryUpkeep::state(*bridge).offlineProjectPaths, std::set<std::string>{disk});
  EXPECT_FALSE(FileIO::exists(disk)) << "nothing is made in its place";

  std::filesystem::rename(folder.file("unplugged"), disk);
  AudioFixtures::write(disk + "/back.wav", AudioFixtures::testSignal(1, 4410));
  recheck();
  // The event of the return is waited for on its own before it is read.
  MainQueue::runUntil([&] { return eventsNamed("offlineChanged").size() == 2; }, 5);
  EXPECT_EQ(eventsNamed("offlineChanged")[1]["projects"], json::array({"Disk"}));
  EXPECT_TRUE(LibraryUpkeep::state(*bridge).offlineProjectPaths.empty());
  auto back = database->row(disk + "/back.wav");
  ASSERT_TRUE(back) << "its rows are rebuilt on its return";
  // Rows of project files carry this fixed folder name, not the name of their project.
  EXPECT_EQ(back->folderName, "//projects//");
}

TEST_F(ProjectList, AnUnmountTellsThePageWhichProjectsWentMissing) {
  std::function<void()> mounted, unmounted;
  // Keeps the two callbacks so the test can announce a mount or an unmount itself. It is set
  // before the bridge is rebuilt and observing starts.
  serviceSet.calls.observeVolumes = [&](std::function<void()> onMount, std::function<void()> onUnmount) {
    mounted = std::move(onMount);
    unmounted = std::move(onUnmount);
    return std::make_shared<int>(0);
  };
  bridge.reset();
  makeBridge();
  LibraryUpkeep::startObservingMounts(*bridge);
  ASSERT_TRUE(mounted && unmounted);
  std::string disk = create("Disk")["path"];
  // The disk changes before the callback runs, because the check that follows looks at the folders
  // as they are then.
  std::filesystem::rename(disk, folder.file("unplugged"));
  unmounted();
  MainQueue::runUntil([&] { return !eventsNamed("projectsMissing").empty(); }, 5);
  std::filesystem::rename(folder.file("unplugged"), disk);
  mounted();
  MainQueue::runUntil([&] { return eventsNamed("projectsMissing").size() == 2; }, 5);
  EXPECT_EQ(eventsNamed("projectsMissing"), (std::vector<json>{{{"paths", {disk}}}, {{"paths", json::array()}}}));
}

TEST_F(ProjectList, StartUpRebuildsTheRowsOfPresentProjects) {
  std::string present = create("Present")["path"];
  std::string missing = create("Missing")["path"];
  AudioFixtures::write(present + "/a.wav", AudioFixtures::testSignal(1, 4410));
  // A row planted by hand, then moved to a path under the project that is about to go missing.
  auto stale = row("stale.wav", "//projects//");
  stale.path = missing + "/stale.wav";
  ASSERT_TRUE(database->insert({stale}));
  ASSERT_FALSE(FileIO::removeTree(missing));
  LibraryFolderHandlers::syncVirtualLibraryAtStartup(*bridge);
  // The rebuild runs on after the call returns, so the new row is waited for before the old one is
  // checked.
  MainQueue::runUntil([&] { return database->row(present + "/a.wav").has_value(); }, 5);
  EXPECT_TRUE(database->row(present + "/a.wav"));
  EXPECT_TRUE(database->row(stale.path)) << "a missing project keeps its rows";
}

TEST_F(ProjectList, AStoredLocationTooBroadForARootIsNotUsed) {
  // A hand-edited settings file naming the home folder: projects go to the default location.
  auto current = settings->settings();
  current.projectsRootPath = Folders::home();
  ASSERT_FALSE(settings->update(current));
  const std::string standard = Paths::join(Folders::home(), "Music/TAMBRELIX Projects");
  // The stored path is passed over, so the location is reported as the default and not as custom.
  EXPECT_EQ(call("getProjectsLocation")->result, json({{"path", standard}, {"isCustom", false}}));
  EXPECT_EQ(create("Placed")["path"], standard + "/Placed");
  // The home folder itself must not have become a root, which would allow everything in it.
  EXPECT_FALSE(roots.isAllowed(Folders::home() + "/.ssh/id"));
}

TEST_F(ProjectList, RevealOpensKnownProjects) {
  std::vector<std::string> opened;
  // Records the address instead of opening it.
  services.openURL = [&](const std::string& url) { opened.push_back(url); };
  bridge.reset();
  makeBridge();
  std::string listed = create("Listed")["path"];
  // All three give the same null answer, so only the number of openings shows that the projects
  // location and an empty request opened nothing.
  for (json body : {json::array({listed}), json::array({root}), json::array()})
    EXPECT_EQ(call("revealProject", body)->result, json()) << body;
  EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
