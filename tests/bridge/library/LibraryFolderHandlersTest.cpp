/*
 * Sends the bridge's folder messages and checks what they leave behind in the database's folder
 * list, the allowed roots and the set of offline folders, three records that have to agree after
 * each change. A test usually prepares folders on disk, sends a message with call() or starts a
 * LibraryUpkeep job, and then runs the main queue until the awaited event or state appears,
 * because scans and disk checks finish in the background. Events pile up for the length of a test,
 * so the checks look at the newest one or compare with a count taken earlier. The later tests hold
 * a job at a gate, or ask twice in a row, to fix the order in which background work and requests
 * meet.
 */
#include "bridge/LibraryFixture.h"

#include "bridge/library/LibraryFolderHandlers.h"
#include "bridge/library/LibraryUpkeep.h"
#include "library/LibraryScanner.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/PathText.h"
#include "state/RootPolicy.h"
#include "support/AudioFixtures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Stands in for the folder panel with a stored answer, so that a test picks a folder by setting
// panelAnswer before it sends chooseFolder.
class LibraryFolders : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    // The stub reads panelAnswer when it is called, not when it is installed, so one test can
    // choose several folders in turn. It is in place before makeBridge() runs.
    services.chooseFolderPanel = [this](std::function<void(const std::optional<std::string>&)> done) {
      // Answers within the call itself; an empty optional plays the cancelled panel.
      done(panelAnswer);
    };
    makeBridge();
  }

  // Returns the full path below the test's own folder and creates missing parents; a folder that
  // already exists is no error. With sounds = 2 it writes s0.wav and s1.wav, and the counts
  // expected from scans rest on these files.
  std::string makeFolder(const std::string& relative, int sounds = 0) {
    std::string path = folder.path() + "/" + relative;
    fs::create_directories(path);
    for (int i = 0; i < sounds; ++i)
      AudioFixtures::write(path + "/s" + std::to_string(i) + ".wav", AudioFixtures::constant(1, 441, 0.1f));
    return path;
  }

  // The re-check tests the disk in the background: this waits until it has applied its answer.
  void recheck() {
    LibraryUpkeep::recheckOfflineEntries(*bridge);
    // The result of the wait is ignored, so a re-check that never ends shows up as a failed
    // expectation in the calling test, not here.
    MainQueue::runUntil([&] { return !LibraryUpkeep::state(*bridge).recheckRunning; }, 30);
  }

  // Empty by default, which means a cancelled panel: a test that forgets to set it adds no folder.
  std::optional<std::string> panelAnswer;
};

// The name is the last part of the path, as long as no other folder holds it. "/y/Drums" keeps
// "Drums" because the entry holding that name is the folder itself. "/x/Drums" meets that entry as
// a rival and takes its parent in brackets, "Drums (x)"; when that is taken too, numbers follow
// from 2, so with "Drums 2" also in use the result is "Drums 3".
TEST(FolderNames, ANewFolderTakesTheFirstFreeName) {
  std::vector<LibraryDatabase::Folder> folders = {{"Drums", "/y/Drums"}, {"Kit", "/k/Kit"}};
  struct Case {
    std::string path;
    std::vector<LibraryDatabase::Folder> extra;
    std::string name;
  } cases[] = {
      {"/y/Drums", {}, "Drums"},
      {"/x/Loops", {}, "Loops"},
      {"/x/Drums", {}, "Drums (x)"},
      {"/x/Drums", {{"Drums (x)", "/z/Drums"}}, "Drums 2"},
      {"/x/Drums", {{"Drums (x)", "/z/Drums"}, {"Drums 2", "/w/Drums"}}, "Drums 3"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that the extra folders of one case do not take names in the
    // next.
    auto all = folders;
    all.insert(all.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(LibraryFolderHandlers::chooseFolderName(c.path, all), c.name) << c.path;
  }
}

TEST_F(LibraryFolders, ChoosingAFolderAppliesTheNestingRules) {
  // "a/bc" begins with the text of "a/b" without lying inside it, so a plain prefix comparison
  // would mix the two up. Kicks holds no sounds, which leaves 1 + 2 = 3 files below "a".
  std::string b = makeFolder("a/b", 1), bc = makeFolder("a/bc", 2), kicks = makeFolder("a/b/Kicks");
  ASSERT_TRUE(database->addFolder("b", b));
  ASSERT_TRUE(database->addFolder("bc", bc));

  // Inside a library folder: a notice, nothing added.
  panelAnswer = kicks;
  call("chooseFolder");
  // The notice comes once the disk was asked, off the main thread: a loaded machine takes a while.
  std::vector<json> log;
  MainQueue::runUntil(
      [&] {
        // The snapshot is kept in log, so the checks below read the same events that ended the
        // wait.
        log = events();
        return log.size() >= 2;
      },
      60);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["payload"]["text"], "\u201cKicks\u201d is already in the library as part of \u201cb\u201d.");
  // A null payload closes the choice without a folder. It comes after the notice, so the page has
  // the reason before it hears the end.
  EXPECT_EQ(log[1], (json{{"name", "folderChosen"}, {"payload", nullptr}}));
  EXPECT_EQ(database->folders().size(), 2u);

  // Above two library folders: both merge into it and it is scanned.
  panelAnswer = folder.path() + "/a";
  // The reply itself is null even when the folder is accepted; the outcome travels in the events.
  EXPECT_EQ(call("chooseFolder")->result, json(nullptr));
  // The refused choice above already left a null folderChosen, so waiting for a non-empty list
  // would end at once. The newest payload has to be an object.
  MainQueue::runUntil(
      [&] { return !eventsNamed("folderChosen").empty() && eventsNamed("folderChosen").back().is_object(); }, 5);
  EXPECT_EQ(eventsNamed("folderNotice").back()["text"],
            "\u201ca\u201d includes \u201cb\u201d, \u201cbc\u201d \u2014 merged into one folder.");
  EXPECT_EQ(eventsNamed("folderAdding").back(), (json{{"name", "a"}, {"path", folder.path() + "/a"}}));
  auto chosen = eventsNamed("folderChosen").back();
  EXPECT_EQ(chosen["count"], 3);
  EXPECT_EQ(chosen["sweeping"], true);
  auto folders = database->folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].path, folder.path() + "/a");
  // "bc" is no longer a folder of its own here; its files stay reachable through the root of "a"
  // above it.
  EXPECT_TRUE(roots.isAllowed(bc + "/s1.wav"));
  // The merged files are counted under the new name: one from "b" and two from "bc" give 3 for
  // "a", and no count remains under the old names.
  EXPECT_EQ(database->folderCounts(), (std::map<std::string, int64_t>{{"a", 3}}));

  // Cancelled, and a root too broad to be a library folder.
  for (std::optional<std::string> answer : {std::optional<std::string>(), std::optional<std::string>("/")}) {
    // Each pass must add exactly one folderChosen, so the page is told of the end of a cancelled
    // choice just as of a refused one.
    size_t before = eventsNamed("folderChosen").size();
    panelAnswer = answer;
    call("chooseFolder");
    auto chosenNow = eventsNamed("folderChosen");
    ASSERT_EQ(chosenNow.size(), before + 1);
    EXPECT_TRUE(chosenNow.back().is_null());
  }
  EXPECT_EQ(database->folders().size(), 1u);
}

// The user may add hidden folders of the home and system folders of sounds; only folders too
// broad to open and the places of keys are refused, each with its reason.
TEST_F(LibraryFolders, ChosenFoldersAreRefusedOnlyWhenTooBroadOrPrivate) {
  const std::string home = Folders::home();
  const std::string samples = Paths::join(home, ".local/share/Samples");
  const std::string keys = Paths::join(home, ".ssh");
  // Both folders exist before they are chosen, so a refusal cannot come from a missing folder.
  fs::create_directories(keys);
  fs::create_directories(samples);
  AudioFixtures::write(samples + "/s0.wav", AudioFixtures::constant(1, 441, 0.1f));
  struct Case {
    std::string chosen;
    // Empty when the folder must be accepted, otherwise the exact text of the notice.
    std::optional<std::string> refusal;
  };
  // The home comes after samples has been added. A folder above a library folder would normally
  // swallow it, as "a" does in the test before, but here the refusal for breadth has to win.
  std::vector<Case> cases = {
      {samples, std::nullopt},
      {keys, RootPolicy::privateMessage},
      {home, RootPolicy::tooBroadMessage},
      {"/", RootPolicy::tooBroadMessage},
  };
  // A system folder of sounds, where the system has one.
  if (fs::is_directory("/usr/share/sounds/freedesktop")) cases.push_back({"/usr/share/sounds/freedesktop", {}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    // The cases share one bridge and one event list, so the counts from before the choice tell
    // this case's events from older ones.
    size_t chosenBefore = eventsNamed("folderChosen").size();
    size_t noticesBefore = eventsNamed("folderNotice").size();
    panelAnswer = c.chosen;
    EXPECT_EQ(call("chooseFolder")->result, json(nullptr));
    ASSERT_TRUE(MainQueue::runUntil([&] { return eventsNamed("folderChosen").size() > chosenBefore; }, 30));
    auto notices = eventsNamed("folderNotice");
    auto listed = database->folders();
    bool added = std::any_of(listed.begin(), listed.end(), [&](const auto& f) { return f.path == c.chosen; });
    if (c.refusal) {
      // Exactly one notice per refusal; an accepted folder, in the other branch, must add none.
      ASSERT_EQ(notices.size(), noticesBefore + 1);
      EXPECT_EQ(notices.back()["text"], *c.refusal);
      EXPECT_TRUE(eventsNamed("folderChosen").back().is_null());
      EXPECT_FALSE(added);
    } else {
      EXPECT_EQ(notices.size(), noticesBefore);
      EXPECT_EQ(eventsNamed("folderChosen").back()["path"], c.chosen);
      EXPECT_TRUE(added);
      EXPECT_TRUE(roots.isAllowed(c.chosen + "/x.wav"));
    }
  }
  // samples is the first case and is accepted, so its event is number 0, and it holds the single
  // file s0.wav.
  EXPECT_EQ(eventsNamed("folderChosen")[0]["count"], 1);
}

TEST_F(LibraryFolders, RemoveFolderRevokesOnlyALibraryFolder) {
  std::string kept = makeFolder("drop");
  std::string sounds = makeFolder("sounds");
  roots.add(kept);
  roots.add(sounds);
  ASSERT_TRUE(database->addFolder("sounds", sounds));
  // Marked offline by hand, to show that removing the folder also clears this mark. Left behind,
  // it would go on hiding paths of a folder that is no longer listed.
  LibraryUpkeep::state(*bridge).offlineFolderPaths.insert(sounds);
  auto current = settings->settings();
  // The same path is now a library folder and the drop folder for exports. Removing the first role
  // must not take away the access that the second one needs.
  current.exportDropFolderPath = kept;
  ASSERT_FALSE(settings->update(current));
  ASSERT_TRUE(database->addFolder("drop", kept));

  // The reply does not tell whether anything was removed: the first two bodies name no folder and
  // get the same answer while two folders are still listed. The outcome is therefore read from the
  // roots and the database.
  json empty = {{"folders", json::array()}, {"files", json::array()}};
  for (json body :
       {json::array(), json::array({7}), json::array({sounds}), json::array({kept}), json::array({libraryFolder})})
    EXPECT_EQ(call("removeFolder", body)->result, empty) << body;
  EXPECT_FALSE(roots.isAllowed(sounds));
  EXPECT_TRUE(LibraryUpkeep::state(*bridge).offlineFolderPaths.empty());
  EXPECT_TRUE(roots.isAllowed(kept));           // the drop folder stays usable
  EXPECT_TRUE(roots.isAllowed(libraryFolder));  // never a library folder here
  EXPECT_TRUE(database->folders().empty());

  // The same for the default drop folder and the projects location.
  current.exportDropFolderPath.clear();
  current.projectsRootPath = makeFolder("projects");
  ASSERT_FALSE(settings->update(current));
  for (const std::string& path :
       {Paths::join(Folders::musicFolder(), "TAMBRELIX Exports"), *current.projectsRootPath}) {
    fs::create_directories(path);
    roots.add(path);
    ASSERT_TRUE(database->addFolder(Paths::lastComponent(path), path));
    EXPECT_EQ(call("removeFolder", json::array({path}))->result, empty);
    EXPECT_TRUE(roots.isAllowed(path)) << path;
  }
  EXPECT_TRUE(database->folders().empty());
}

TEST_F(LibraryFolders, ARestartKeepsStoredFoldersAndRendersAllowed) {
  // This folder goes in through the page's own message, so the restart finds what a real choice
  // stores.
  std::string sounds = makeFolder("sounds", 1);
  panelAnswer = sounds;
  call("chooseFolder");
  MainQueue::runUntil([&] { return !eventsNamed("folderChosen").empty(); }, 5);
  ASSERT_TRUE(eventsNamed("folderChosen").back().is_object());
  std::string projects = makeFolder("projects"), broad = Folders::home();
  // Written straight into the database, past the refusal that chooseFolder gives for the home. The
  // restart has to judge a stored folder again and not trust the list.
  ASSERT_TRUE(database->addFolder("home", broad));
  // No such folder is made on disk, so this entry is stored but missing when the bridge starts.
  ASSERT_TRUE(database->addFolder("gone", folder.path() + "/gone"));
  auto current = settings->settings();
  current.projectsRootPath = projects;
  ASSERT_FALSE(settings->update(current));
  std::string drop = Paths::join(Folders::musicFolder(), "TAMBRELIX Exports");
  fs::create_directories(drop);
  // A finished render lies in no library folder; it can be previewed after the restart only if the
  // temporary folder is allowed on its own account.
  std::string render = *Folders::temporaryFolder("TAMBRELIX-Exports") + "/take.wav";
  AudioFixtures::write(render, AudioFixtures::constant(1, 441, 0.1f));

  // The application starts again on the same home: nothing carries over in memory.
  for (const auto& root : roots.roots()) roots.remove(root);
  // The roots were emptied just before, so what is allowed below has been put back from the stored
  // folders, the settings or the fixed places.
  makeBridge();
  for (const std::string& path : {sounds + "/s0.wav", render}) {
    auto answer = call("previewFile", json::array({path, false}));
    ASSERT_TRUE(answer->result && answer->result->is_object()) << path;
    EXPECT_FALSE(answer->result->contains("error")) << path;
  }
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {{projects + "/a.wav", true},
               {drop + "/a.wav", true},
               {Folders::cacheHome() + "/TAMBRELIX/online/commons/a.wav", true},
               {broad + "/a.wav", false},
               {folder.path() + "/gone/a.wav", false}};
  // The paths are judged without files behind them. The home stays closed although it is listed,
  // while folders inside it are open through roots of their own.
  for (const auto& c : cases) EXPECT_EQ(roots.isAllowed(c.path), c.allowed) << c.path;
}

TEST_F(LibraryFolders, RescanAnswersTheCountOrUnknownFolder) {
  std::string sounds = makeFolder("sounds", 2);
  ASSERT_TRUE(database->addFolder("sounds", sounds));
  EXPECT_EQ(call("rescanLibraryFolder", json::array({sounds}))->result, (json{{"name", "sounds"}, {"count", 2}}));
  // The path has to equal the stored one to the letter: with a slash added, the same folder is
  // unknown. A missing or mistyped argument gets the same error, not an empty count.
  for (json body : {json::array(), json::array({sounds + "/"}), json::array({1})}) {
    auto answer = call("rescanLibraryFolder", body);
    EXPECT_EQ(answer->error, "Unknown folder") << body;
  }
}

// A link inside a library folder is taken when it leads into a library folder and left alone
// when it leads out: neither its name nor the outside file's properties reach the library.
TEST_F(LibraryFolders, ARescanReadsNoLinkThatLeavesTheLibraryFolders) {
  std::string sounds = makeFolder("sounds", 1);
  std::string other = makeFolder("other", 1);
  std::string outside = makeFolder("outside", 1);
  ASSERT_TRUE(database->addFolder("sounds", sounds));
  ASSERT_TRUE(database->addFolder("other", other));
  struct Case {
    const char* link;
    std::string target;
    bool listed;
  };
  // A relative target is read from the folder that holds the link, so "../outside/s0.wav" in
  // sounds leads to the same file as the absolute link above it and must be left out as well.
  const Case cases[] = {
      {"here.wav", sounds + "/s0.wav", true},
      {"other.wav", other + "/s0.wav", true},
      {"out.wav", outside + "/s0.wav", false},
      {"up.wav", "../outside/s0.wav", false},
  };
  for (const auto& c : cases) fs::create_symlink(c.target, sounds + "/" + c.link);
  // Three files: s0.wav itself and the links here.wav and other.wav. Each link is listed under its
  // own path, even though here.wav leads to a file that is already counted.
  EXPECT_EQ(call("rescanLibraryFolder", json::array({sounds}))->result, (json{{"name", "sounds"}, {"count", 3}}));
  for (const auto& c : cases) EXPECT_EQ(database->row(sounds + "/" + c.link).has_value(), c.listed) << c.link;
}

TEST_F(LibraryFolders, RecordingsFolderIsAddedOnceAndRemovedByAnythingButTrue) {
  std::string recordings = Folders::home() + "/Music/BRASTOW/Recordings";
  EXPECT_EQ(LibraryFolderHandlers::recordingsFolder(), recordings);
  // The second request finds the folder already listed and answers the same path; the single entry
  // below shows that nothing was added twice.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(call("setBrastowFolder", json::array({true}))->result, (json{{"path", recordings}}));
  auto folders = database->folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].name, "BRASTOW");
  EXPECT_TRUE(roots.isAllowed(recordings));
  // The text "true" is not the boolean true, so it counts as off and removes the folder together
  // with its root.
  EXPECT_EQ(call("setBrastowFolder", json::array({"true"}))->result, json(nullptr));
  EXPECT_TRUE(database->folders().empty());
  EXPECT_FALSE(roots.isAllowed(recordings));
}

TEST_F(LibraryFolders, UnpluggedAndReturningFoldersAreReportedOnce) {
  // The parent plays the volume: renaming it takes the library folder inside away in one step and
  // brings it back the same way.
  std::string disk = makeFolder("disk");
  std::string sounds = makeFolder("disk/sounds", 1);
  ASSERT_TRUE(database->addFolder("sounds", sounds));
  // A path that is not absolute can be neither mounted nor missing; it must not turn up among the
  // offline folders below.
  ASSERT_TRUE(database->addFolder("relative", "not/absolute"));
  // A first pass with all in place sets the starting point and must report no change.
  recheck();
  EXPECT_TRUE(eventsNamed("offlineChanged").empty());

  fs::rename(disk, folder.path() + "/unplugged");
  // The second request, made while the first runs, runs once more after it and finds nothing new.
  LibraryUpkeep::recheckOfflineEntries(*bridge);
  recheck();
  auto changes = eventsNamed("offlineChanged");
  ASSERT_EQ(changes.size(), 1u);
  // "folders" names those that came back and "wentOfflineFolders" those that were lost. The inner
  // braces around "sounds" make a list with one text.
  EXPECT_EQ(changes[0], (json{{"folders", json::array()},
                              {"projects", json::array()},
                              {"wentOfflineFolders", {"sounds"}},
                              {"wentOfflineProjects", json::array()}}));
  // The state keeps full paths while the events carry names; two folders may be told apart by path
  // alone.
  EXPECT_EQ(LibraryUpkeep::state(*bridge).offlineFolderPaths, std::set<std::string>{sounds});

  fs::rename(folder.path() + "/unplugged", disk);
  // Written before the re-check notices the return, so this row can reach the library only through
  // the rescan that the return sets off.
  AudioFixtures::write(sounds + "/new.wav", AudioFixtures::constant(1, 441, 0.1f));
  recheck();
  // recheck() waits for its flag alone. The event of the return is awaited separately, because the
  // next line reads entry 1 and needs it to be there.
  MainQueue::runUntil([&] { return eventsNamed("offlineChanged").size() == 2; }, 5);
  EXPECT_EQ(eventsNamed("offlineChanged")[1]["folders"], json::array({"sounds"}));
  EXPECT_TRUE(LibraryUpkeep::state(*bridge).offlineFolderPaths.empty());
  EXPECT_TRUE(database->row(sounds + "/new.wav"));  // rescanned on its return
}

// A volume that answers slowly holds the re-check, not the main thread; a re-check asked for
// meanwhile runs after it, so the newer answer (the disk is back) is the one that stands.
TEST_F(LibraryFolders, TheOfflineRecheckWaitsOnTheDiskOffTheMainThreadAndTheNewerAnswerStands) {
  std::string sounds = makeFolder("sounds", 1);
  ASSERT_TRUE(database->addFolder("sounds", sounds));
  std::mutex gate;
  std::condition_variable opened;
  bool released = false;
  std::atomic<int> asked{0};
  std::atomic<bool> askedOnMain{false}, mounted{false};
  // The probe refers to local variables of this test, so it must not run after the test has ended;
  // the wait for both events below covers the two passes.
  LibraryUpkeep::state(*bridge).rootStatus = [&](const std::string& path) {
    if (MainQueue::isMainThread()) askedOnMain = true;
    // The disk as it was when asked, told once the volume answers.
    const bool there = mounted;
    // Raised after mounted was read. The test sets mounted once it sees the count rise, so the
    // first probe is certain to have seen the disk as missing.
    ++asked;
    std::unique_lock lock(gate);
    // The limit lets the background thread go even when an expectation fails before the gate is
    // opened.
    opened.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    // The folder is on disk all along, so the real status serves as the answer for a mounted
    // volume, and for other paths too.
    if (path != sounds || there) return RootPolicy::status(path);
    return RootPolicy::Status{RootPolicy::Status::Kind::offline, "not mounted"};
  };

  LibraryUpkeep::recheckOfflineEntries(*bridge);
  ASSERT_TRUE(MainQueue::runUntil([&] { return asked > 0; }, 10));
  EXPECT_TRUE(LibraryUpkeep::state(*bridge).offlineFolderPaths.empty()) << "nothing applied before the answer";
  // Set before the second request, so its probe finds the disk back, and before the gate opens, so
  // the second request surely arrives while the first is held.
  mounted = true;
  LibraryUpkeep::recheckOfflineEntries(*bridge);
  {
    std::lock_guard lock(gate);
    released = true;
  }
  opened.notify_all();
  // One event for the loss and one for the return, in this order. If the older answer were applied
  // last, the folder would stay offline although it is there.
  ASSERT_TRUE(MainQueue::runUntil([&] { return eventsNamed("offlineChanged").size() == 2; }, 30));
  EXPECT_FALSE(askedOnMain);
  auto changes = eventsNamed("offlineChanged");
  EXPECT_EQ(changes[0]["wentOfflineFolders"], json::array({"sounds"}));
  EXPECT_EQ(changes[1]["folders"], json::array({"sounds"}));
  EXPECT_TRUE(LibraryUpkeep::state(*bridge).offlineFolderPaths.empty());
}

TEST_F(LibraryFolders, StartUpEmptiesStacksAndDropsOnlyTheExactDownloadFolders) {
  std::string commons = Folders::musicFolder() + "/TAMBRELIX/Wikimedia Commons";
  ASSERT_TRUE(database->addFolder("Commons", commons));
  // Lies below a download folder but is not one itself: a match by prefix would drop it as well.
  ASSERT_TRUE(database->addFolder("Inside", commons + "/inner"));
  ASSERT_TRUE(database->addFolder("Originals", Folders::dataHome() + "/TAMBRELIX/online/commons/originals"));
  auto stacked = row("stack.wav", "//stacks//");
  ASSERT_TRUE(database->insert({stacked, row("kept.wav")}));
  LibraryFolderHandlers::syncVirtualLibraryAtStartup(*bridge);
  // The stacks are emptied and the folders dropped in one step on the main queue.
  MainQueue::runUntil([&] { return !database->row(stacked.path); }, 10);
  auto folders = database->folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].name, "Inside");
  EXPECT_FALSE(database->row(stacked.path));
  EXPECT_TRUE(database->row(libraryFolder + "/kept.wav"));
  EXPECT_TRUE(LibraryFolderHandlers::isOnlineImportFolder(commons));
  // The comparison is by exact text, so a slash at the end makes it another path.
  EXPECT_FALSE(LibraryFolderHandlers::isOnlineImportFolder(commons + "/"));
}

TEST_F(LibraryFolders, AStartUpScanHoldsTheSweepBackAndReportsProgress) {
  std::string sounds = makeFolder("sounds", 3);
  ASSERT_TRUE(database->addFolder("sounds", sounds));
  bool done = false;
  LibraryFolderHandlers::scanFoldersReportingProgress(*bridge, database->folders(), nullptr, [&] { done = true; });
  // Counted as soon as the call returns, before the main queue has run again, so a sweep asked for
  // right now is already held back.
  EXPECT_EQ(LibraryUpkeep::startupScansInFlight(*bridge), 1);
  MainQueue::runUntil([&] { return done; }, 5);
  EXPECT_EQ(LibraryUpkeep::startupScansInFlight(*bridge), 0);
  auto progress = eventsNamed("scanProgress");
  // At least the opening and the closing report; how many come in between is left open.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(),
            (json{{"current", 0}, {"total", 0}, {"finished", false}, {"name", "sounds"}, {"check", false}}));
  EXPECT_EQ(progress.back(),
            (json{{"current", 3}, {"total", 3}, {"finished", true}, {"name", "sounds"}, {"check", false}}));
  // The scan only lists the files. Their properties are still unread, so all three rows wait for
  // the sweep.
  EXPECT_EQ(database->countAwaitingMetadata({}), 3);

  // The sweep fills them and ends with pending 0.
  LibraryUpkeep::startMetadataSweep(*bridge);
  MainQueue::runUntil(
      [&] {
        auto p = eventsNamed("metadataProgress");
        return !p.empty() && p.back()["pending"] == 0;
      },
      5);
  EXPECT_EQ(database->countAwaitingMetadata({}), 0);
}

// The library belongs to the services the bridge reaches: a start-up scan whose bridge went walks
// no further folder, so the services can go as soon as the pool is idle.
TEST_F(LibraryFolders, AStartUpScanWhoseBridgeWentWalksNoFurtherFolder) {
  for (const char* name : {"one", "two", "three"}) ASSERT_TRUE(database->addFolder(name, makeFolder(name, 2)));
  std::mutex lock;
  std::condition_variable changed;
  bool gone = false;
  // The callback holds the scan before its first walk until the bridge is gone, which makes the
  // order certain instead of a matter of timing.
  LibraryFolderHandlers::scanFoldersReportingProgress(*bridge, database->folders(),
                                                      [&] {
                                                        std::unique_lock held(lock);
                                                        changed.wait(held, [&] { return gone; });
                                                      },
                                                      {});
  bridge.reset();
  {
    std::lock_guard held(lock);
    gone = true;
  }
  changed.notify_all();
  // The main queue keeps running between short looks at the pool, so work the scan posts there can
  // finish. The pool has to be idle before lock, changed and gone leave scope, since the callback
  // refers to them.
  ASSERT_TRUE(MainQueue::runUntil([] { return GlobalQueue::waitUntilIdle(0.01); }, 30));
  // A full walk would leave 3 folders with 2 files each, 6 rows, waiting here.
  EXPECT_EQ(database->countAwaitingMetadata({}), 0) << "a folder was walked after the bridge went";
}

TEST_F(LibraryFolders, ASweepAskedForDuringASweepRunsOnceMoreAfterIt) {
  std::string sounds = makeFolder("sounds", 2);
  ASSERT_TRUE(database->addFolder("sounds", sounds));
  LibraryScanner::scanFilesystem(sounds, "sounds", *database, 2000);
  // Counts the closing reports, those with pending 0, so the number of finished sweeps can be read
  // from the events.
  auto finals = [&] {
    size_t n = 0;
    for (const auto& p : eventsNamed("metadataProgress"))
      if (p["pending"] == 0) ++n;
    return n;
  };
  LibraryUpkeep::startMetadataSweep(*bridge);
  LibraryUpkeep::startMetadataSweep(*bridge);  // while the first runs
  MainQueue::runUntil([&] { return finals() == 2; }, 5);
  // Reaching 2 does not rule out a third sweep; running on for a moment would let it show.
  MainQueue::runFor(0.2);
  EXPECT_EQ(finals(), 2u);
  EXPECT_EQ(database->countAwaitingMetadata({}), 0);

  // Held back while a start-up scan runs.
  LibraryUpkeep::beginStartupScan(*bridge);
  LibraryUpkeep::startMetadataSweep(*bridge);
  MainQueue::runFor(0.2);
  EXPECT_EQ(finals(), 2u);
  // Each begin needs its end, or the count of running scans would hold back later sweeps of this
  // bridge.
  LibraryUpkeep::endStartupScan(*bridge);
}

TEST_F(LibraryFolders, TheHeartbeatRepeatsAStaleStartUpReportUntilTheLastBatchEnds) {
  LibraryUpkeep::beginStartupScan(*bridge);
  // The values come back in the report as current 40, total 0 and check true. Nothing further is
  // noted, so later reports can only be repeats of this one.
  LibraryUpkeep::noteStartupScanEvent(*bridge, "Drums", 40, 0, true);
  MainQueue::runUntil([&] { return !eventsNamed("scanProgress").empty(); }, 10);
  auto beats = eventsNamed("scanProgress");
  ASSERT_GE(beats.size(), 1u);
  EXPECT_EQ(beats.back(),
            (json{{"current", 40}, {"total", 0}, {"finished", false}, {"name", "Drums"}, {"check", true}}));
  LibraryUpkeep::endStartupScan(*bridge);
  // Taken after the end of the scan: from here on the number must stand still while the main queue
  // runs.
  size_t after = eventsNamed("scanProgress").size();
  MainQueue::runFor(0.6);
  EXPECT_EQ(eventsNamed("scanProgress").size(), after);
}

// The chosen folder's events carry its path in the escape form, and the page can hand that
// path back to remove the folder.
TEST_F(LibraryFolders, AFolderWhoseNameIsNotUtf8IsChosenAndRemovedByItsEscapedPath) {
  // The byte 0xA9 alone is no valid UTF-8, and JSON text has to be UTF-8, so the raw name could
  // not be sent to the page as it is.
  std::string odd = makeFolder("caf\xA9", 1);
  panelAnswer = odd;
  call("chooseFolder");
  MainQueue::runUntil(
      [&] { return !eventsNamed("folderChosen").empty() && eventsNamed("folderChosen").back().is_object(); }, 5);
  EXPECT_EQ(eventsNamed("folderAdding").back()["path"], PathText::toJson(odd));
  auto chosen = eventsNamed("folderChosen").back();
  EXPECT_EQ(chosen["name"], PathText::toJson("caf\xA9"));
  EXPECT_EQ(chosen["path"], PathText::toJson(odd));
  EXPECT_EQ(chosen["count"], 1);
  // Stops the test before back() is used on an empty list, which would be undefined.
  ASSERT_FALSE(eventsNamed("scanProgress").empty());
  EXPECT_EQ(eventsNamed("scanProgress").back()["name"], PathText::toJson("caf\xA9"));
  // Hands back exactly what the event carried. The folder is found only if the escape form is
  // turned into the original bytes again.
  call("removeFolder", json::array({chosen["path"]}));
  EXPECT_TRUE(database->folders().empty());
}

}  // namespace
