#include "app/CopyJournalLaunch.h"

#include "bridge/LibraryFixture.h"
#include "platform/os/FileIO.h"
#include "projects/SafeCopy.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<std::string> hidden(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& name : FileIO::list(folder).value_or(std::vector<std::string>{}))
    if (name.front() == '.') found.push_back(name);
  return found;
}

class CopyJournalLaunchTest : public LibraryFixture {
 protected:
  void TearDown() override {
    SafeCopy::setStageHook({});
    SafeCopy::setJournalDirectory(std::nullopt);
    LibraryFixture::TearDown();
  }
  std::string bigSource() { return folder.write("lib/Big.wav", std::string(24 << 20, 'b')); }
};

}  // namespace

// A killed process keeps its partial copy hidden in the user's folder until the next start.
TEST_F(CopyJournalLaunchTest, TheNextStartSweepsWhatAKilledCopyLeft) {
  std::string source = bigSource();
  std::string target = folder.file("project");
  ASSERT_FALSE(FileIO::createDirectories(target));
  pid_t child = ::fork();
  if (child == 0) {
    SafeCopy::setJournalDirectory(CopyJournalLaunch::journalFolder());
    SafeCopy::setStageHook([](SafeCopy::Stage stage, int64_t) {
      if (stage == SafeCopy::Stage::dataWrite) ::kill(::getpid(), SIGKILL);
    });
    try {
      SafeCopy::copy(source, target);
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(hidden(target).size(), 1u);
  ASSERT_EQ(FileIO::list(CopyJournalLaunch::journalFolder())->size(), 1u);

  EXPECT_EQ(CopyJournalLaunch::start(), 1);
  EXPECT_EQ(FileIO::list(target)->size(), 0u);
  EXPECT_EQ(FileIO::list(CopyJournalLaunch::journalFolder())->size(), 0u);
}

// Quitting while an import or a project copy runs stops it and leaves no hidden partial copy.
TEST_F(CopyJournalLaunchTest, QuitDuringAnImportOrCopyLeavesNoPartialCopy) {
  std::string source = bigSource();
  std::string target = folder.file("project");
  ASSERT_FALSE(FileIO::createDirectories(target));
  roots.add(target);
  CopyJournalLaunch::start();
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
    SafeCopy::setStageHook([](SafeCopy::Stage stage, int64_t) {
      if (stage == SafeCopy::Stage::dataWrite) CopyJournalLaunch::quit();
    });
    auto answer = call(c.message, c.body);
    SafeCopy::setStageHook({});
    ASSERT_EQ(answer->count, 1);
    EXPECT_EQ(answer->result, c.result);
    EXPECT_EQ(answer->error, c.error);
    EXPECT_EQ(FileIO::list(target)->size(), 0u);
    EXPECT_EQ(FileIO::list(CopyJournalLaunch::journalFolder()).value_or(std::vector<std::string>{}).size(), 0u);
  }
  // The next copy of the same run works again.
  auto answer = call("copyToProject", nlohmann::json::array({target, source}));
  EXPECT_EQ(answer->result, (nlohmann::json{{"created", target + "/Big.wav"}, {"compositionCopied", false}}));
}
