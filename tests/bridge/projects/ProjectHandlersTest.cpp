/*
 * Tests the messages that choose and report the projects location and the export drop folder,
 * reveal a project, and copy a sound or a rendered region into one. A stub folder panel keeps its
 * callback, so a test decides when the panel closes and with what. Chosen places are checked
 * against the answer, the stored settings and the allowed roots, which have to agree. The copy
 * tests build on the same fixture with a library folder and a project as roots, while the region
 * tests use a loaded sound and compare the rendered files by length and peak.
 */
#include "bridge/BridgeFixture.h"
#include "bridge/LibraryFixture.h"
#include "bridge/files/FileActionHandlers.h"

#include "audition/PreviewPlayer.h"
#include "bridge/projects/ProjectHandlers.h"
#include "library/LibraryDatabase.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/PathText.h"
#include "platform/queues/Clock.h"
#include "state/RootPolicy.h"
#include "support/AudioFixtures.h"

#include <sys/stat.h>
#include <algorithm>
#include <cmath>

namespace {

using json = nlohmann::json;

class ProjectMessages : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    // The panel stays open until the stored callback is called, as a real one would while the user
    // chooses.
    services.openFolderPanel = [this](const std::string& message,
                                      std::function<void(const std::optional<std::string>&)> done) {
      panels.push_back(message);
      pending = std::move(done);
    };
    database = LibraryDatabase::atFile(folder.file("library.sqlite"));
    serviceSet.use(*database);
    services.openURL = [this](const std::string& url) { opened.push_back(url); };
    // Read at the time of the call, so a test may set the loaded sound after the bridge is made;
    // nullopt means none is loaded.
    serviceSet.calls.loadedSoundPath = [this] { return loaded; };
    makeBridge();
  }

  // The bridge holds the database: it goes first.
  void TearDown() override { bridge.reset(); }

  // Sends a message that opens a panel, then closes the panel with `chosen`.
  std::shared_ptr<Answer> callWithPanel(const std::string& name, std::optional<std::string> chosen) {
    auto answer = std::make_shared<Answer>();
    bridge->receive(message(name),
                    PageReply([answer](const std::optional<json>& result, const std::optional<std::string>& error) {
                      ++answer->count;
                      answer->result = result;
                      answer->error = error;
                    }));
    EXPECT_EQ(answer->count, 0) << "answered before the panel closed";
    // The callback is taken out of pending before it runs, so a panel opened from inside it would
    // not be overwritten. If no panel was opened there is nothing to call, and the wait below runs
    // out.
    if (pending) std::exchange(pending, nullptr)(chosen);
    // The answer may come by way of the main queue, so that queue is run for up to five seconds.
    MainQueue::runUntil([&] { return answer->count > 0; }, 5);
    return answer;
  }

  std::vector<std::string> panels;
  std::function<void(const std::optional<std::string>&)> pending;
  std::unique_ptr<LibraryDatabase> database;
  std::vector<std::string> opened;
  std::optional<std::string> loaded;
};

// Removal and availability get a path here and still answer with an empty list, not with an error.
TEST_F(ProjectMessages, WithoutAProjectListTheListIsEmpty) {
  for (const char* name : {"getProjects", "projectAvailability", "removeProject"})
    EXPECT_EQ(call(name, json::array({"/somewhere"}))->result, json::array()) << name;
}

TEST_F(ProjectMessages, ProjectsLocationIsTheDefaultUntilAFolderIsChosen) {
  std::string standard = Paths::join(Folders::home(), "Music/TAMBRELIX Projects");
  EXPECT_EQ(call("getProjectsLocation")->result, json({{"path", standard}, {"isCustom", false}}));
  // A cancelled panel answers with the location in force plus a cancelled mark, so the page needs
  // no second question.
  EXPECT_EQ(callWithPanel("setProjectsLocation", std::nullopt)->result,
            json({{"path", standard}, {"isCustom", false}, {"cancelled", true}}));
  EXPECT_EQ(panels, std::vector<std::string>{"Choose where TAMBRELIX creates project folders"});

  std::string chosen = folder.file("Projects");
  ASSERT_FALSE(FileIO::createDirectories(chosen));
  EXPECT_EQ(callWithPanel("setProjectsLocation", chosen)->result, json({{"path", chosen}, {"isCustom", true}}));
  // Choosing a folder also makes it an allowed root; the setting alone would not open it to the
  // other messages.
  EXPECT_TRUE(roots.isAllowed(chosen));
  EXPECT_EQ(settings->settings().projectsRootPath, chosen);
  EXPECT_EQ(call("getProjectsLocation")->result, json({{"path", chosen}, {"isCustom", true}}));
  // Cancelling later keeps the folder chosen earlier and does not fall back to the default.
  EXPECT_EQ(callWithPanel("setProjectsLocation", std::nullopt)->result,
            json({{"path", chosen}, {"isCustom", true}, {"cancelled", true}}));
}

TEST_F(ProjectMessages, TheHomeFolderAndWhatHoldsItAreNotAcceptedAsProjectsLocation) {
  // Above the home folder, and the folder holding the application's own support files.
  for (const std::string& chosen : {Folders::home(), Paths::parent(Folders::home()), Folders::dataHome()}) {
    auto answer = callWithPanel("setProjectsLocation", chosen);
    EXPECT_EQ(answer->error, "too broad a root") << chosen;
    // A refusal must leave no trace: neither files below the home folder nor the application's
    // settings file become reachable, and no location is stored.
    EXPECT_FALSE(roots.isAllowed(Folders::home() + "/.ssh/id")) << chosen;
    EXPECT_FALSE(roots.isAllowed(Folders::supportFolder() + "/settings.json")) << chosen;
    EXPECT_FALSE(settings->settings().projectsRootPath) << chosen;
  }
}

// A folder everyone may write to, as /tmp and /var/tmp are, is no root; a folder of one's own
// inside it is.
TEST_F(ProjectMessages, AWorldWritableStickyFolderIsNotAcceptedAsProjectsLocation) {
  std::string shared = folder.file("shared");
  ASSERT_FALSE(FileIO::createDirectories(shared + "/mine"));
  // Mode 01777 gives everyone write access and sets the sticky bit. chmod is used because it sets
  // the mode exactly, without the process's umask.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  std::vector<std::string> refused = {shared};
  struct stat info {};
  // The real /var/tmp joins the list when this system has it with both the sticky bit and write
  // access for others.
  if (::stat("/var/tmp", &info) == 0 && (info.st_mode & S_ISVTX) && (info.st_mode & S_IWOTH))
    refused.push_back("/var/tmp");
  for (const auto& chosen : refused) {
    auto answer = callWithPanel("setProjectsLocation", chosen);
    EXPECT_EQ(answer->error, "too broad a root") << chosen;
    EXPECT_FALSE(roots.isAllowed(chosen + "/x.wav")) << chosen;
    EXPECT_FALSE(settings->settings().projectsRootPath) << chosen;
  }
  // The rule looks at the chosen folder itself: its parent was refused, but this one does not have
  // the parent's mode and is accepted.
  EXPECT_EQ(callWithPanel("setProjectsLocation", shared + "/mine")->result,
            json({{"path", shared + "/mine"}, {"isCustom", true}}));
}

// Hidden folders are the user's to choose; the places of keys and browser profiles are refused
// with their own reason and leave the settings as they were.
TEST_F(ProjectMessages, ChosenLocationsMayBeHiddenButNotPrivate) {
  const std::string hidden = Paths::join(Folders::home(), ".local/share/Samples");
  const std::string keys = Paths::join(Folders::home(), ".ssh");
  for (const auto& made : {hidden, keys}) ASSERT_FALSE(FileIO::createDirectories(made));
  // The name starting with a dot is no reason to refuse; the hidden folder is accepted for both
  // settings.
  EXPECT_EQ(callWithPanel("setProjectsLocation", hidden)->result, json({{"path", hidden}, {"isCustom", true}}));
  EXPECT_TRUE(roots.isAllowed(hidden + "/a.wav"));
  EXPECT_EQ(callWithPanel("chooseExportDropFolder", hidden)->result, json({{"path", hidden}}));
  for (const char* name : {"setProjectsLocation", "chooseExportDropFolder"}) {
    auto answer = callWithPanel(name, keys);
    EXPECT_EQ(answer->error, RootPolicy::privateMessage) << name;
    // The refusal gives an error and no cancelled mark, so the page can tell it from a closed
    // panel.
    EXPECT_EQ(answer->result, json(nullptr)) << name;
  }
  // Both settings still hold the folder accepted before the refusals.
  EXPECT_EQ(settings->settings().projectsRootPath, hidden);
  EXPECT_EQ(settings->settings().exportDropFolderPath, hidden);
  EXPECT_FALSE(roots.isAllowed(keys + "/id"));
}

// A stored location is used unless it could never be a root; one that is not used is not reported:
// the answers give the default, not custom, and the drop folder ensured is the one reported.
TEST_F(ProjectMessages, StoredLocationsAreReportedAsTheyAreUsed) {
  const std::string home = Folders::home();
  const std::string projectsDefault = Paths::join(home, "Music/TAMBRELIX Projects");
  const std::string dropDefault = Paths::join(Folders::musicFolder(), "TAMBRELIX Exports");
  // The four stored places are a hidden folder, a folder below a private one, the home folder and
  // the file system root. The first is the one that is used.
  const struct {
    std::string stored;
    bool used;
  } cases[] = {
      {Paths::join(home, ".local/share/Stuff"), true},
      {Paths::join(home, ".gnupg/Stuff"), false},
      {home, false},
      {"/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // The settings are written directly, past the checks made when a folder is chosen in the
    // panel, as if they had been read from an older settings file.
    AppSettings s = settings->settings();
    s.projectsRootPath = c.stored;
    s.exportDropFolderPath = c.stored;
    ASSERT_FALSE(settings->update(s));
    const std::string projects = c.used ? c.stored : projectsDefault;
    const std::string drops = c.used ? c.stored : dropDefault;
    // isCustom follows what is used and not what is stored, so a rejected place is reported as the
    // default with isCustom false.
    EXPECT_EQ(call("getProjectsLocation")->result, json({{"path", projects}, {"isCustom", c.used}}));
    EXPECT_EQ(call("getExportDropFolder")->result, json({{"path", drops}, {"isCustom", c.used}}));
    auto ensured = call("ensureExportDropFolder");
    // The text after << is evaluated just when the check fails, which is when an error exists to
    // be read.
    EXPECT_FALSE(ensured->error) << *ensured->error;
    EXPECT_EQ(ensured->result.value_or(json())["path"], drops);
    EXPECT_TRUE(roots.isAllowed(drops));
  }
  // Ensuring created the default folder for the rejected places; the stored folder itself was not
  // made.
  EXPECT_FALSE(FileIO::exists(Paths::join(home, ".gnupg/Stuff")));
}

TEST_F(ProjectMessages, APanelClosedAfterTheBridgeWentAwayAnswersNull) {
  auto answer = std::make_shared<Answer>();
  bridge->receive(message("chooseExportDropFolder"),
                  PageReply([answer](const std::optional<json>& result, const std::optional<std::string>& error) {
                    ++answer->count;
                    answer->result = result;
                    answer->error = error;
                  }));
  // The callback is still held by the test after the bridge is gone, so it must answer without
  // using the bridge.
  bridge.reset();
  // A folder is chosen here, yet the answer is null without an error, and it comes exactly once.
  pending(folder.path());
  EXPECT_EQ(answer->count, 1);
  EXPECT_EQ(answer->result, json(nullptr));
  EXPECT_FALSE(answer->error);
}

TEST_F(ProjectMessages, DropFolderIsCreatedAndRegisteredOnce) {
  std::string standard = Paths::join(Folders::musicFolder(), "TAMBRELIX Exports");
  EXPECT_EQ(call("getExportDropFolder")->result, json({{"path", standard}, {"isCustom", false}}));
  // The first call creates the folder on disk, allows it as a root and adds it to the library.
  EXPECT_EQ(call("ensureExportDropFolder")->result,
            json({{"path", standard}, {"name", "TAMBRELIX Exports"}, {"added", true}}));
  EXPECT_TRUE(FileIO::isDirectory(standard));
  EXPECT_TRUE(roots.isAllowed(standard));
  // The second call finds it there and reports added as false, and the library still holds one
  // entry.
  EXPECT_EQ(call("ensureExportDropFolder")->result,
            json({{"path", standard}, {"name", "TAMBRELIX Exports"}, {"added", false}}));
  ASSERT_EQ(database->folders().size(), 1u);
  EXPECT_EQ(database->folders()[0].name, "TAMBRELIX Exports");
}

TEST_F(ProjectMessages, AChosenDropFolderIsOnlyRememberedUntilEnsured) {
  std::string chosen = folder.file("Drops");
  EXPECT_EQ(callWithPanel("chooseExportDropFolder", chosen)->result, json({{"path", chosen}}));
  EXPECT_EQ(panels, std::vector<std::string>{"Choose the folder for results dropped into All Files"});
  EXPECT_EQ(call("getExportDropFolder")->result, json({{"path", chosen}, {"isCustom", true}}));
  // The choice is stored and reported at once, but the folder is neither created nor allowed until
  // ensureExportDropFolder is called.
  EXPECT_FALSE(FileIO::exists(chosen));
  EXPECT_FALSE(roots.isAllowed(chosen));
  EXPECT_EQ(callWithPanel("chooseExportDropFolder", std::nullopt)->result,
            json({{"path", chosen}, {"cancelled", true}}));

  std::string blocker = folder.write("file", "x");
  AppSettings s = settings->settings();
  // A regular file stands where the parent folder would have to be, so creating the folder fails.
  // The setting is written directly to get such a path in place.
  s.exportDropFolderPath = blocker + "/Drops";
  ASSERT_FALSE(settings->update(s));
  EXPECT_EQ(call("ensureExportDropFolder")->error, "Could not create " + blocker + "/Drops");
}

// The answer is null in all three cases, so the recorded address is what tells them apart: the
// library folder is opened, while /etc and a body that is not a path open nothing.
TEST_F(ProjectMessages, RevealOpensOnlyLibraryFolders) {
  ASSERT_TRUE(database->addFolder("Kicks", folder.path()));
  EXPECT_EQ(call("revealProject", json::array({folder.path()}))->result, json(nullptr));
  EXPECT_EQ(call("revealProject", json::array({"/etc"}))->result, json(nullptr));
  EXPECT_EQ(call("revealProject", json::array({3}))->result, json(nullptr));
  ASSERT_EQ(opened.size(), 1u);
  // The folder is handed to openURL as a file address and not as a bare path.
  EXPECT_EQ(opened[0].rfind("file://", 0), 0u);
}

// Adds a source file in an allowed library folder and an empty allowed project. The "elsewhere"
// folder is left out of the roots, so it can serve as an unknown place.
class CopyToProject : public ProjectMessages {
 protected:
  void SetUp() override {
    ProjectMessages::SetUp();
    for (const char* sub : {"library", "elsewhere"}) EXPECT_FALSE(FileIO::createDirectories(folder.file(sub)));
    // The content need not be real audio, since a whole file is copied byte for byte.
    source = folder.write("library/Kick.wav", "RIFF kick");
    project = folder.file("project");
    ASSERT_FALSE(FileIO::createDirectories(project));
    roots.add(folder.file("library"));
    roots.add(project);
  }
  std::string source, project;
};

// The body is a destination, a path or null, and then the region's start and end. The span from
// 1.0 to 1.005 is 5 ms, too short to count as a region, so there is nothing to copy. The span from
// 1.0 to 2.0 is long enough, but the loaded sound lies outside the allowed roots and is treated as
// not loaded.
TEST_F(CopyToProject, RefusalsNameWhatIsMissing) {
  std::string outside = folder.write("elsewhere/Snare.wav", "RIFF");
  loaded = outside;
  struct Case {
    json body;
    std::string error;
  } cases[] = {
      {json::array({folder.file("elsewhere"), source}), "Unknown destination"},
      {json::array({7, source}), "Unknown destination"},
      {json::array({project, outside}), "Nothing to copy"},
      {json::array({project, nullptr, 1.0, 1.005}), "Nothing to copy"},
      {json::array({project}), "Nothing to copy"},
      {json::array({project, nullptr, 1.0, 2.0}), "No loaded file"},
  };
  for (const auto& c : cases) {
    auto answer = call("copyToProject", c.body);
    EXPECT_EQ(answer->error, c.error) << c.body;
    EXPECT_EQ(answer->result, json(nullptr)) << c.body;
  }
  // The refused messages left no file behind in the project.
  EXPECT_EQ(FileIO::list(project)->size(), 0u);
}

TEST_F(CopyToProject, AWholeFileIsCopiedWithItsComposition) {
  TrackComposition composition;
  composition.gainDb = -3;
  // The composition is stored under the source's path, so the copy needs an entry of its own under
  // the new path.
  ASSERT_FALSE(bridge->compositionStore().set(composition, source));
  auto answer = call("copyToProject", json::array({project, source}));
  std::string created = Paths::join(project, "Kick.wav");
  EXPECT_EQ(answer->result, json({{"created", created}, {"compositionCopied", true}}));
  EXPECT_EQ(FileIO::read(created), "RIFF kick");
  EXPECT_EQ(bridge->compositionStore().composition(created).value().gainDb, -3);
  // The new path is remembered as one of the application's own copies.
  EXPECT_TRUE(FileActionHandlers::state(*bridge).ownCopyPaths.count(created));

  answer = call("copyToProject", json::array({project, source}));
  // The name is taken by now, so the second copy gets a number and the first stays as it was.
  EXPECT_EQ(answer->result, json({{"created", Paths::join(project, "Kick 2.wav")}, {"compositionCopied", true}}));

  std::vector<std::string> states;
  // Several activity events may come during a copy; the test fixes just the first state and the
  // last.
  for (const auto& event : events())
    if (event["name"] == "copyActivity") states.push_back(event["payload"]["state"]);
  EXPECT_EQ(states.front(), "start");
  EXPECT_EQ(states.back(), "end");
}

// Being in the project list is enough for a destination, even when no allowed root covers it. The
// source has no stored composition here, hence compositionCopied is false.
TEST_F(CopyToProject, AListedProjectTakesCopiesWhereNoAllowedRootReaches) {
  std::string listed = folder.file("elsewhere/Listed");
  ASSERT_FALSE(FileIO::createDirectories(listed));
  ASSERT_FALSE(roots.isAllowed(listed));
  bridge->projectStore().replace({{"Listed", listed, std::nullopt}});
  auto answer = call("copyToProject", json::array({listed, source}));
  EXPECT_EQ(answer->result, json({{"created", Paths::join(listed, "Kick.wav")}, {"compositionCopied", false}}));
  EXPECT_EQ(FileIO::read(Paths::join(listed, "Kick.wav")), "RIFF kick");
}

// When the destination is the folder the file is already in, the answer says so and created is
// null; no "Kick 2.wav" appears beside it.
TEST_F(CopyToProject, AFileAlreadyInTheFolderIsNotCopiedAgain) {
  auto answer = call("copyToProject", json::array({folder.file("library"), source}));
  EXPECT_EQ(answer->result, json({{"created", nullptr}, {"alreadyThere", true}}));
  EXPECT_EQ(FileIO::list(folder.file("library"))->size(), 1u);
}

TEST_F(CopyToProject, AFailedCopyNamesTheFile) {
  // A folder named like a sound cannot be copied as a file.
  std::string notAFile = folder.file("library/Loops.wav");
  ASSERT_FALSE(FileIO::createDirectories(notAFile));
  auto answer = call("copyToProject", json::array({project, notAFile}));
  ASSERT_TRUE(answer->error);
  // The start of the message names the file; the reason after the colon is not compared.
  EXPECT_EQ(answer->error->rfind("Couldn't copy Loops.wav: ", 0), 0u) << *answer->error;
  EXPECT_EQ(FileIO::list(project)->size(), 0u);
}

// A NUL cuts a path short at the system call, where every numbered name of the cut path exists:
// such a destination is refused at once, and later copies still run.
TEST_F(CopyToProject, ADestinationHoldingANulIsRefusedAndLaterCopiesStillRun) {
  // The length is given because a string built from the literal alone would end at the first NUL.
  const std::string nul("\0\0", 2);  // a NUL in the escape form the page sends
  // The four characters are the slash, x, the NUL and y; without the length the path would end
  // after x.
  std::string listed = project + std::string("/x\0y", 4);
  // Listing the project makes it a known destination, so the refusal has to come from the NUL and
  // not from an unknown folder.
  bridge->projectStore().replace({{"x", listed, std::nullopt}});
  // The last body copies a region and names no file, so it needs a loaded sound to work from.
  loaded = source;
  // The NUL is tried in a listed project, below the project, inside the destination's name, in the
  // source path and in a region copy.
  for (const json& body : {json::array({PathText::toJson(listed), source}), json::array({project + "/" + nul, source}),
                           json::array({project + nul + "x", source}), json::array({project, source + nul}),
                           json::array({project + nul, nullptr, 0.0, 0.5})}) {
    auto answer = call("copyToProject", body);
    EXPECT_EQ(answer->count, 1) << body;
    EXPECT_EQ(answer->error, "A path can't hold a NUL character") << body;
  }
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(call("copyToProject", json::array({project, source}))->error) << i;
  // Three files mean that the later copies were numbered and did not replace one another, and that
  // the refused ones wrote nothing.
  EXPECT_EQ(FileIO::list(project)->size(), 3u);
}

// A name that is not UTF-8 is answered, and reported while it copies, in the escape form.
TEST_F(CopyToProject, ANameThatIsNotUtf8TravelsInTheEscapeForm) {
  // The byte A9 on its own is not valid UTF-8, so this name cannot be put into JSON as it is.
  std::string odd = folder.write("library/caf\xA9.wav", "RIFF");
  auto answer = call("copyToProject", json::array({project, PathText::toJson(odd)}));
  std::string created = project + "/caf\xA9.wav";
  EXPECT_EQ(answer->result, json({{"created", PathText::toJson(created)}, {"compositionCopied", false}}));
  // On disk the copy keeps the raw byte; the escape form is used just in messages.
  EXPECT_EQ(FileIO::read(created), "RIFF");
  std::vector<json> names;
  for (const auto& event : events())
    if (event["name"] == "copyActivity") names.push_back(event["payload"]["name"]);
  // Without this check the loop below would pass even if no activity had been reported.
  ASSERT_FALSE(names.empty());
  for (const auto& name : names) EXPECT_EQ(name, PathText::toJson("caf\xA9.wav"));
}

// The selected region of the loaded sound, rendered as it is heard and copied into a project.
class CopyRegionToProject : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    project = folder.file("project");
    ASSERT_FALSE(FileIO::createDirectories(project));
    roots.add(project);
    sound = libraryFolder + "/tone.wav";
    // Two channels of 44100 frames at 44100 Hz, which is one second of sound.
    AudioFixtures::write(sound, AudioFixtures::testSignal(2, 44100), 44100);
    // A region copy names no file and works on what the preview player has loaded, so loading is
    // part of the setup.
    ASSERT_TRUE(bridge->previewPlayer().load(sound, false));
  }
  // Gives the largest absolute sample over all channels, so a change of gain shows as a change in
  // one number.
  static float peak(const std::string& file) {
    float out = 0;
    for (const auto& channel : AudioFixtures::readAll(file))
      for (float x : channel) out = std::max(out, std::fabs(x));
    return out;
  }
  std::string project, sound;
};

TEST_F(CopyRegionToProject, TheRegionArrivesRenderedAsHeard) {
  // The reference level comes from a region copied at the default gain, so it went through the
  // same rendering as the files compared with it.
  const float plainPeak = [&] {
    auto answer = call("copyToProject", json::array({project, nullptr, 0.2, 0.5}));
    return peak(answer->result.value()["created"]);
  }();
  struct Case {
    const char* what;
    json body;
    double gainDb;
    int64_t frames;
    float peakRatio;
  } cases[] = {
      {"forward", json::array({project, nullptr, 0.2, 0.5}), 0, 13230, 1},
      {"reverse plays forward then backward", json::array({project, 7, 0.2, 0.5, true}), 0, 26460, 1},
      {"the audition gain", json::array({project, nullptr, 0.2, 0.5, 0}), -6.0206, 13230, 0.5f},
  };
  std::set<std::string> created;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The gain is set on the player and not sent in the message, since the copy takes it from what
    // is being heard.
    bridge->previewPlayer().gainDb = c.gainDb;
    auto answer = call("copyToProject", c.body);
    ASSERT_FALSE(answer->error) << *answer->error;
    std::string file = answer->result.value()["created"];
    EXPECT_EQ(Paths::parent(file), project);
    // insert reports false for a path seen before, so copies of the same region have to get
    // different names.
    EXPECT_TRUE(created.insert(file).second) << "a copy replaced an earlier one";
    EXPECT_TRUE(FileActionHandlers::state(*bridge).ownCopyPaths.count(file));
    auto reader = AudioFileReader::open(file);
    // The turnaround of a ping-pong may move by up to 15 ms to its flattest point.
    EXPECT_NEAR(double(reader->length()), double(c.frames), 2 * 0.015 * 44100);
    // The reader is released first, because peak opens the same file again.
    reader.reset();
    EXPECT_NEAR(peak(file), plainPeak * c.peakRatio, 1e-3);
  }
}

TEST_F(CopyRegionToProject, TheRenderFoldersAreTrimmedAfterTheCopy) {
  auto exports = Folders::temporaryFolder("TAMBRELIX-Exports");
  ASSERT_TRUE(exports);
  // A rendered region is made in this temporary folder before it reaches the project, so an old
  // file put here is a leftover for the copy to clear.
  std::string stale = Paths::join(*exports, "stale_region.wav");
  AudioFixtures::write(stale, AudioFixtures::testSignal(1, 441), 44100);
  // The file is dated three days back, counted in seconds since 1970, so that it is old enough to
  // be removed.
  ASSERT_FALSE(FileIO::setModificationTime(
      stale, std::chrono::duration<double>(Clock::now().time_since_epoch()).count() - 3 * 24 * 3600));
  auto answer = call("copyToProject", json::array({project, nullptr, 0.2, 0.5}));
  ASSERT_FALSE(answer->error) << *answer->error;
  EXPECT_FALSE(FileIO::exists(stale));
  // The copy lies in the project and not in the temporary folder, so the trimming does not touch
  // it.
  EXPECT_TRUE(FileIO::exists(answer->result.value()["created"].get<std::string>()));
}

// The sound is one second long, so the region from 2.0 to 2.5 lies wholly behind its end. It
// passes the checks on the message and fails while rendering, which is why the error speaks of an
// export.
TEST_F(CopyRegionToProject, ARegionPastTheEndFailsAsAnExport) {
  auto answer = call("copyToProject", json::array({project, nullptr, 2.0, 2.5}));
  ASSERT_TRUE(answer->error);
  EXPECT_EQ(answer->error->rfind("Export failed: ", 0), 0u) << *answer->error;
  // The failure comes before a file is placed in the project, so the folder stays empty.
  EXPECT_EQ(FileIO::list(project)->size(), 0u);
}

}  // namespace
