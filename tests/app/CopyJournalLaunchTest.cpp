/*
 * Makes file copies die, stall or get cancelled partway and checks that no hidden partial file
 * outlives the next start or the quit. A running copy shows up in two places: a dot-file in the
 * target folder and a marker in the journal folder. The start sweeps the folders that the bridge's
 * projects, library, settings and chosen roots lead to, and returns how many partial files it
 * removed. The stage hook and the journal directory are static state of SafeCopy, so each test has
 * to leave them cleared for the next one.
 */
#include "app/CopyJournalLaunch.h"

#include "bridge/LibraryFixture.h"
#include "platform/files/FileIO.h"
#include "projects/SafeCopy.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Names of the dot-files directly in the folder. A folder that can't be listed gives an empty
// result, so the size check in the caller fails instead of the helper.
std::vector<std::string> hidden(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& name : FileIO::list(folder).value_or(std::vector<std::string>{}))
    if (name.front() == '.') found.push_back(name);
  return found;
}

class CopyJournalLaunchTest : public LibraryFixture {
 protected:
  // Both setters act on the whole process, not on this fixture. A hook left behind would kill or
  // cancel copies in later tests, so they are reset before the base class takes its own parts
  // down.
  void TearDown() override {
    SafeCopy::setStageHook({});
    SafeCopy::setJournalDirectory(std::nullopt);
    LibraryFixture::TearDown();
  }
  // 24 << 20 is 25,165,824 bytes, so the source has real data to write when the hook fires at the
  // dataWrite stage.
  std::string bigSource() { return folder.write("lib/Big.wav", std::string(24 << 20, 'b')); }
};

}  // namespace

// A killed process keeps its partial copy hidden in the user's folder until the next start.
TEST_F(CopyJournalLaunchTest, TheNextStartSweepsWhatAKilledCopyLeft) {
  std::string source = bigSource();
  const struct {
    const char* name;
    std::string target;
    bool projectsRoot;  // else a listed project
  } cases[] = {
      {"a listed project", folder.file("project"), false},
      {"a custom projects root", folder.file("Projects Elsewhere"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(FileIO::createDirectories(c.target));
    pid_t child = ::fork();
    // The child sets up its own journal and hook, which leaves the parent's untouched. It must
    // never return into the test runner: either the hook kills it or _exit ends it without running
    // the parent's destructors.
    if (child == 0) {
      SafeCopy::setJournalDirectory(CopyJournalLaunch::journalFolder());
      SafeCopy::setStageHook([](SafeCopy::Stage stage, int64_t) {
        // SIGKILL can't be caught, so no cleanup code of the copy runs and its leftovers stay on
        // disk.
        if (stage == SafeCopy::Stage::dataWrite) ::kill(::getpid(), SIGKILL);
      });
      SafeCopy::copy(source, c.target).ignore("the stage hook kills this process before the copy answers");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Had the copy finished, the child would have left through _exit(0) and this check would fail.
    ASSERT_TRUE(WIFSIGNALED(status));
    // One partial file and one marker must exist now, or the sweep below would pass without having
    // removed anything.
    ASSERT_EQ(hidden(c.target).size(), 1u);
    ASSERT_EQ(FileIO::list(CopyJournalLaunch::journalFolder())->size(), 1u);

    if (c.projectsRoot) {
      // With the project list emptied, the projects root is the setting that leads the sweep to
      // this target.
      bridge->projectStore().replace({});
      AppSettings chosen = settings->settings();
      chosen.projectsRootPath = c.target;
      ASSERT_FALSE(settings->update(chosen));
    } else {
      bridge->projectStore().replace({{"project", c.target, std::nullopt}});
    }
    EXPECT_EQ(CopyJournalLaunch::start(*bridge), 1);
    EXPECT_EQ(FileIO::list(c.target)->size(), 0u);
    EXPECT_EQ(FileIO::list(CopyJournalLaunch::journalFolder())->size(), 0u);
  }
}

// Only the folders copies go to lose what a dead copy left there.
TEST_F(CopyJournalLaunchTest, TheStartSweepsOnlyTheFoldersCopiesGoTo) {
  const std::string dead = "2147483646";  // beyond any pid the kernel hands out
  struct Case {
    const char* name;
    std::string folder;
    bool swept;
  } cases[] = {
      {"a listed project", folder.file("project"), true},
      {"a library folder", libraryFolder, true},
      {"the drop folder", folder.file("drop"), true},
      {"a custom projects root", folder.file("projects-root"), true},
      {"a folder chosen during the run", folder.file("chosen"), true},
      {"a folder nothing copies to", folder.file("elsewhere"), false},
  };
  bridge->projectStore().replace({{"project", folder.file("project"), std::nullopt}});
  ASSERT_TRUE(database->addFolder("lib", libraryFolder));
  AppSettings chosen = settings->settings();
  chosen.exportDropFolderPath = folder.file("drop");
  chosen.projectsRootPath = folder.file("projects-root");
  ASSERT_FALSE(settings->update(chosen));
  ASSERT_FALSE(FileIO::createDirectories(folder.file("chosen")));
  roots.add(folder.file("chosen"));
  int token = 0;
  std::vector<std::string> temps;
  for (const auto& c : cases) {
    // Eight hex digits and the closing null: the first token, 1, becomes "00000001".
    char name[9];
    std::snprintf(name, sizeof name, "%08X", ++token);
    // The write helper takes a path relative to the temp folder, so the folder's own path and the
    // slash after it are cut off. Each case's folder therefore has to lie inside the temp folder.
    temps.push_back(
        folder.write(c.folder.substr(folder.path().size() + 1) + "/.tambrelix-copy-" + name + ".part", "x"));
    // A marker is named after the process and the token, such as "2147483646-00000001", and holds
    // the full path of the partial file. A pid that can't be running makes its copy count as dead.
    folder.write(std::string("copy-temps/") + dead + "-" + name, temps.back());
  }
  SafeCopy::setJournalDirectory(folder.file("copy-temps"));
  // Five of the six cases are marked as swept, so the count must be 5.
  EXPECT_EQ(SafeCopy::sweepOrphans(CopyJournalLaunch::copyDestinations(*bridge)), 5);
  // Existence must be the opposite of swept: a swept file is gone, the other is still there.
  for (size_t i = 0; i < temps.size(); ++i)
    EXPECT_NE(FileIO::existsNoFollow(temps[i]), cases[i].swept) << cases[i].name;
  // The file left in place keeps its marker, for a start that knows its folder.
  EXPECT_EQ(FileIO::list(folder.file("copy-temps"))->size(), 1u);
}

// Quitting while an import or a project copy runs stops it and leaves no hidden partial copy.
TEST_F(CopyJournalLaunchTest, QuitDuringAnImportOrCopyLeavesNoPartialCopy) {
  std::string source = bigSource();
  std::string target = folder.file("project");
  ASSERT_FALSE(FileIO::createDirectories(target));
  roots.add(target);
  CopyJournalLaunch::start(*bridge);
  struct Case {
    const char* message;
    nlohmann::json body;
    nlohmann::json result;
    std::optional<std::string> error;
  } cases[] = {
      {"importFilesToFolder",
       nlohmann::json::array({target, nlohmann::json::array({source})}),
       {{"copied", 0}, {"skipped", 1}, {"failed", 1}, {"error", "Couldn't copy Big.wav: Copy was cancelled"}},
       std::nullopt},
      {"copyToProject", nlohmann::json::array({target, source}), nullptr, "Couldn't copy Big.wav: Copy was cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The quit comes from inside the copy, at its data stage, so it is sure to hit a copy in
    // progress.
    SafeCopy::setStageHook([](SafeCopy::Stage stage, int64_t) {
      if (stage == SafeCopy::Stage::dataWrite) CopyJournalLaunch::quit();
    });
    auto answer = call(c.message, c.body);
    // Cleared before the checks, as the hook would otherwise cancel the final copy as well.
    SafeCopy::setStageHook({});
    ASSERT_EQ(answer->count, 1);
    EXPECT_EQ(answer->result, c.result);
    // The import reports the cancelled file inside its result and has no error of its own, while
    // the project copy answers with a null result and the error.
    EXPECT_EQ(answer->error, c.error);
    EXPECT_EQ(FileIO::list(target)->size(), 0u);
    EXPECT_EQ(FileIO::list(CopyJournalLaunch::journalFolder()).value_or(std::vector<std::string>{}).size(), 0u);
  }
  // The next copy of the same run works again.
  auto answer = call("copyToProject", nlohmann::json::array({target, source}));
  EXPECT_EQ(answer->result, (nlohmann::json{{"created", target + "/Big.wav"}, {"compositionCopied", false}}));
}
