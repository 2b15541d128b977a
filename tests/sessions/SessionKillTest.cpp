// Session saves killed at seeded moments: the session file and every copy of it must each hold a
// whole version, and loading must find one. Runs as the "kill" entry.
#include "platform/files/Paths.h"
#include "platform/queues/TimeStamp.h"
#include "sessions/SessionStore.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace {

// Large enough that a save takes a while to write and copy.
Session generation(int g) {
  Session session;
  for (int i = 0; i < 3000; ++i)
    session.folders.push_back(
        {"g" + std::to_string(g) + "-" + std::to_string(i), "/sounds/folder-" + std::to_string(i)});
  session.savedAt = 1.7e9 + g;
  return session;
}

Clock::Date savedAt(int g) { return TimeStamp::fromSecondsSince1970(1.7e9 + g); }

// The generation whose text this is, or -1 when it is none of them (a cut or mixed file).
int whichGeneration(const std::optional<std::string>& text, const std::vector<std::string>& texts) {
  if (!text) return -1;
  for (size_t g = 0; g < texts.size(); ++g)
    if (*text == texts[g]) return int(g);
  return -1;
}

}  // namespace

TEST(SessionKill, SavesCutAnywhereLeaveWholeFiles) {
  if (!std::getenv("TAMBRELIX_KILL_TESTS")) GTEST_SKIP() << "runs as the kill entry";
  constexpr int kills = 50;
  TempFolder temp;
  const std::string file = temp.file("Show.tambrelix");
  std::vector<std::string> texts;
  for (int g = 0; g <= kills; ++g) texts.push_back(*generation(g).encoded());
  ASSERT_FALSE(FileIO::writeAtomically(file, texts[0]));

  // How long one save with its copy takes here, on a file of its own.
  const std::string measured = temp.file("Measure.tambrelix");
  ASSERT_FALSE(FileIO::writeAtomically(measured, texts[0]));
  auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(SessionStore::save(generation(1), measured, true, savedAt(1)));
  const auto saveTime = std::chrono::steady_clock::now() - start;

  const SessionStore::BackupPlace place = SessionStore::backupPlace(file, std::nullopt);
  const std::string copyPrefix = place.prefix + "Show.tambrelix.bak-";
  std::mt19937 random(32);
  std::uniform_int_distribution<long long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(saveTime * 3).count());
  int onDisk = 0, keptOld = 0, gotNew = 0, wholeCopies = 0, loss = 0;
  for (int g = 1; g <= kills; ++g) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A fresh process, as after a restart: its first save copies the file it replaces.
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
      SessionStore::save(generation(g), file, true, savedAt(g)).ignore("the parent judges what is on disk");
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);

    const int found = whichGeneration(FileIO::read(file), texts);
    if (found == onDisk) {
      ++keptOld;
    } else if (found == g) {
      ++gotNew;
      onDisk = g;
    } else {
      ++loss;
      ADD_FAILURE() << "kill " << g << ": the session file is neither the old nor the new version";
    }
    for (const auto& name : FileIO::list(place.folder).value_or(std::vector<std::string>{})) {
      if (name.rfind(copyPrefix, 0) != 0) continue;
      if (whichGeneration(FileIO::read(Paths::join(place.folder, name)), texts) < 0) {
        ++loss;
        ADD_FAILURE() << "kill " << g << ": copy " << name << " is not a whole version";
      } else {
        ++wholeCopies;
      }
    }
    auto loaded = SessionStore::loadNewestComplete(file);
    if (!loaded || loaded->session.comparisonEncoding() != generation(onDisk).comparisonEncoding()) {
      ++loss;
      ADD_FAILURE() << "kill " << g << ": loading did not find the version on disk";
    }
  }
  std::printf(
      "session saves killed: %d, old version kept: %d, new version whole: %d, whole copies seen: %d, "
      "lost: %d\n",
      kills, keptOld, gotNew, wholeCopies, loss);
  EXPECT_EQ(loss, 0);

  // The first save of a later run clears the temporaries the killed saves left.
  ASSERT_FALSE(SessionStore::save(generation(0), file, false, savedAt(0)));
  for (const auto& name : FileIO::list(temp.path()).value_or(std::vector<std::string>{}))
    EXPECT_NE(name.rfind(".Show.tambrelix.tmp-", 0), 0u) << name;
}
