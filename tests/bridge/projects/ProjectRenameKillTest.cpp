// Project renames killed at seeded moments, in child processes started afresh from this program:
// after a restart the folder has exactly one of its names and every stored path points at it.
// Runs as the "kill" entry.
#include "bridge/NativeBridge.h"
#include "bridge/mix/MixHandlers.h"
#include "compose/SoundstackLibrary.h"
#include "platform/files/FileIO.h"
#include "platform/queues/MainQueue.h"
#include "projects/ProjectRename.h"
#include "projects/RenameJournal.h"
#include "sessions/Session.h"
#include "support/TempFolder.h"
#include "support/TestChild.h"
#include "support/TestServiceSet.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace {

// One application start on the stores in a folder.
struct Start {
  explicit Start(const std::string& folder)
      : settings(folder + "/settings.json"),
        journal(folder + "/project-renames.json"),
        library([&] { return LibraryDatabase::atFile(folder + "/library.sqlite"); }()) {
    // Each round its own projects root.
    if (!settings.settings().projectsRootPath) {
      auto chosen = settings.settings();
      chosen.projectsRootPath = folder + "/Projects";
      EXPECT_FALSE(settings.update(chosen));
    }
    BridgeServices services;
    serviceSet.calls.projectsFile = folder + "/projects.json";
    serviceSet.use(*library);
    serviceSet.use(journal);
    EXPECT_FALSE(FileIO::writeAtomically(folder + "/index.html", ""));
    bridge = NativeBridge::create(serviceSet, roots, settings, services, folder + "/index.html",
                                  folder + "/compositions.json");
  }
  ~Start() {
    bridge.reset();
    MainQueue::runFor(0.01);
  }
  // Until the library has answered every queued move.
  void settle() {
    bool idle = false;
    library->whenIdle([&] { idle = true; });
    MainQueue::runUntil([&] { return idle; }, 5);
  }

  AllowedRoots roots;
  SettingsStore settings;
  RenameJournal journal;
  std::unique_ptr<LibraryDatabase> library;
  TestServiceSet serviceSet;
  std::shared_ptr<NativeBridge> bridge;
};

struct RenamePaths {
  std::string oldPath, newPath, stack, session;
};

// A project with a stored path in every store, and a session saved before the rename.
RenamePaths fill(const TempFolder& folder, int round) {
  Start start(folder.path());
  auto& bridge = *start.bridge;
  auto project = bridge.projectStore().createProject("Old", std::nullopt);
  EXPECT_TRUE(project);
  RenamePaths paths{project->path, project->path.substr(0, project->path.size() - 3) + "New", "",
                    folder.file("set.json")};
  const std::string kick = paths.oldPath + "/kick.wav";
  EXPECT_FALSE(FileIO::writeAtomically(kick, "RIFF"));
  TrackComposition composition;
  composition.gainDb = 3;
  EXPECT_FALSE(bridge.compositionStore().set(composition, kick));
  MixTrack clip;
  clip.id = "a";
  clip.path = kick;
  EXPECT_FALSE(MixHandlers::store(bridge).replace({clip}));
  paths.stack = *SoundstackLibrary::save({clip}, std::nullopt, "Kill " + std::to_string(round));
  LibraryDatabase::Row row;
  row.path = kick;
  row.name = "kick.wav";
  row.folderName = "lib";
  row.format = "WAV";
  start.library->insert({row});
  auto settings = start.settings.settings();
  settings.recentSessionPaths = {paths.oldPath + "/show.tambrelix"};
  EXPECT_FALSE(start.settings.update(settings));
  Session session;
  session.projects.push_back({"Old", paths.oldPath, std::nullopt});
  session.savedAt = 1e9;
  EXPECT_FALSE(FileIO::writeAtomically(paths.session, *session.encoded()));
  start.settle();
  return paths;
}

// How many stores do not point into folderPath. The session is opened as a start opens it, right
// after the bridge was built and before the library has answered anything.
int strayStores(Start& start, const RenamePaths& paths, const std::string& folderPath, bool sessionGood) {
  const std::string kick = folderPath + "/kick.wav";
  auto& bridge = *start.bridge;
  auto stack = SoundstackLibrary::load(paths.stack);
  std::vector<std::pair<const char*, bool>> checks = {
      {"project list", bridge.projectStore().projects().at(0).path == folderPath},
      {"composition", bridge.compositionStore().composition(kick).has_value()},
      {"mix", MixHandlers::store(bridge).tracks().at(0).path == kick},
      {"soundstack", stack && stack->at(0).path == kick},
      {"library", start.library->row(kick).has_value()},
      {"settings", start.settings.settings().recentSessionPaths.at(0) == folderPath + "/show.tambrelix"},
      {"session", sessionGood},
      {"allowed roots", start.roots.isAllowed(kick)},
  };
  int stray = 0;
  for (const auto& [store, good] : checks) {
    if (good) continue;
    ++stray;
    ADD_FAILURE() << store << " does not point at " << folderPath;
  }
  return stray;
}

bool sessionOpensAt(Start& start, const RenamePaths& paths, const std::string& folderPath) {
  auto session = Session::load(paths.session);
  return session && start.journal.rebased(*session, session->savedAt).projects.at(0).path == folderPath;
}

}  // namespace

// The process a round kills: a start on the round's stores that renames the project, telling the
// round through the pipe when it has started and when the rename was answered.
TEST(ProjectRenameKill, ChildRenames) {
  const char* pipe = std::getenv("TAMBRELIX_RENAME_KILL_PIPE");
  if (!pipe) GTEST_SKIP() << "the process RenamesCutAnywhereEndUnderOneName kills";
  const int out = std::atoi(pipe);
  const std::string folder = std::getenv("TAMBRELIX_RENAME_KILL_FOLDER");
  Start start(folder);
  char byte = 1;
  if (::write(out, &byte, 1) != 1) ::_exit(2);
  const char* project = std::getenv("TAMBRELIX_RENAME_KILL_PROJECT");
  if (std::getenv("TAMBRELIX_RENAME_KILL_AFTER_MOVE")) {
    // Stops where the folder has moved and the journal still says "intent", as the rename's own
    // first steps leave it.
    const std::string from = project, to = from.substr(0, from.size() - 3) + "New";
    if (start.journal.begin(from, to, "New", ProjectRename::identity(from))) ::_exit(2);
    if (ProjectRename::renameOnDisk(from, to)) ::_exit(2);
    if (::write(out, &byte, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  bool answered = false;
  start.bridge->receive(
      PageMessage{"renameProject", nlohmann::json::array({project, "New"}), true, "file://" + folder + "/index.html",
                  nullptr},
      PageReply([&](const std::optional<nlohmann::json>&, const std::optional<std::string>&) { answered = true; }));
  MainQueue::runUntil([&] { return answered; }, 10);
  if (::write(out, &byte, 1) != 1) ::_exit(2);
  for (;;) ::pause();
}

TEST(ProjectRenameKill, RenamesCutAnywhereEndUnderOneName) {
  if (!std::getenv("TAMBRELIX_KILL_TESTS")) GTEST_SKIP() << "runs as the kill entry";
  constexpr int kills = 50;
  std::mt19937 random(33);
  std::chrono::microseconds span{0};
  int killed = 0, renamed = 0, inconsistent = 0;
  // Round 0 measures a whole rename; the others are cut somewhere within 1.5 times that, and the
  // last one exactly between the folder's move and the journal's "disk".
  const int exactRound = kills + 1;
  for (int round = 0; round <= exactRound; ++round) {
    TempFolder folder;
    RenamePaths paths = fill(folder, round);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    std::vector<std::pair<std::string, std::string>> environment = {
        {"TAMBRELIX_RENAME_KILL_PIPE", std::to_string(pipeEnds[1])},
        {"TAMBRELIX_RENAME_KILL_FOLDER", folder.path()},
        {"TAMBRELIX_RENAME_KILL_PROJECT", paths.oldPath}};
    if (round == exactRound) environment.push_back({"TAMBRELIX_RENAME_KILL_AFTER_MOVE", "1"});
    pid_t child = startTestChild("ProjectRenameKill.ChildRenames", environment);
    ASSERT_GE(child, 0);
    ::close(pipeEnds[1]);
    char byte = 0;
    ASSERT_EQ(::read(pipeEnds[0], &byte, 1), 1);
    auto begun = std::chrono::steady_clock::now();
    if (round == exactRound) {
      ASSERT_EQ(::read(pipeEnds[0], &byte, 1), 1);
    } else if (round == 0) {
      ASSERT_EQ(::read(pipeEnds[0], &byte, 1), 1);
      span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun);
    } else {
      // Skewed early: the folder moves within the first few milliseconds of a rename that then
      // waits for the library.
      double u = std::uniform_real_distribution<double>(0, 1)(random);
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(u * u * u * span.count() * 1.5)));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeEnds[0]);
    if (round > 0) ++killed;

    bool atOld = FileIO::isDirectory(paths.oldPath), atNew = FileIO::isDirectory(paths.newPath);
    if (atOld == atNew) {
      ++inconsistent;
      ADD_FAILURE() << "round " << round << ": the folder exists under " << (atOld ? "both" : "neither") << " name";
      continue;
    }
    renamed += atNew;
    const std::string folderPath = atNew ? paths.newPath : paths.oldPath;
    Start restart(folder.path());
    const bool sessionGood = sessionOpensAt(restart, paths, folderPath);
    restart.settle();
    inconsistent += strayStores(restart, paths, folderPath, sessionGood);
    EXPECT_TRUE(restart.journal.unfinished().empty()) << "round " << round;
  }
  std::printf("renames killed at seeded moments: %d, ended renamed: %d, whole rename took %lld us\n", killed, renamed,
              static_cast<long long>(span.count()));
  std::printf("killed %d, inconsistent paths %d\n", killed, inconsistent);
  EXPECT_EQ(inconsistent, 0);
}
