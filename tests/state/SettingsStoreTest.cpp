/*
 * Checks that a settings store keeps settings.json and its backup usable through damage, failed
 * writes and bursts of updates. Opening a store loads the file: unreadable bytes are copied aside,
 * and the settings come from the backup or, failing that, from the defaults. `update` writes the
 * file at once, while the backup is written with it or trails behind through the scheduler until
 * the delayed work or `flushBackup` writes it. The fixture supplies the clock and the scheduler,
 * so time passes and delayed work runs when a test says so.
 */
#include "state/SettingsStore.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/WriteFence.h"
#include "platform/queues/Log.h"
#include "platform/queues/TimeStamp.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <nlohmann/json.hpp>

using std::chrono::seconds;

namespace {

// Cancelling just sets the flag; runDelayed and the tests read it to see whether the store
// withdrew its work.
class FakeHandle : public MainQueue::Cancellable {
 public:
  void cancel() override { cancelled = true; }
  bool isCancelled() const override { return cancelled; }
  bool cancelled = false;
};

// A settings folder, a fake clock and a scheduler that records delayed work.
struct SettingsFixture {
  // Declared before `path`, whose initializer uses it; members are initialized in the order of
  // their declaration.
  TempFolder temp;
  std::string path = temp.file("settings.json");
  Clock::Date now = TimeStamp::fromSecondsSince1970(1700000000);
  struct Delayed {
    double delay;
    MainQueue::Work work;
    std::shared_ptr<FakeHandle> handle;
  };
  std::vector<Delayed> delayed;
  std::vector<std::string> logLines;

  SettingsFixture() {
    Log::setCapture([this](const std::string& line) { logLines.push_back(line); });
  }
  // The capture holds a pointer to this fixture, so it must be gone before the fixture is.
  ~SettingsFixture() { Log::setCapture(nullptr); }

  // Opening again on the same path plays a restart: the new store sees only what is on disk. The
  // clock and the scheduler refer to the fixture, so a store must not outlive it; the tests
  // declare the store after the fixture, which destroys it first.
  std::unique_ptr<SettingsStore> open() {
    return std::make_unique<SettingsStore>(
        path, [this] { return now; },
        [this](double delay, MainQueue::Work work) {
          auto handle = std::make_shared<FakeHandle>();
          // The record and the store share one handle, so a cancel by the store is seen here, even
          // after the store is gone.
          delayed.push_back({delay, std::move(work), handle});
          return MainQueue::Handle(handle);
        });
  }
  void runDelayed() {
    // The list is taken first, so work that schedules more work adds to a fresh list and is not
    // run in the same pass. The delays are not compared with the clock; tests move `now`
    // themselves.
    auto due = std::move(delayed);
    delayed.clear();
    for (auto& d : due) {
      if (!d.handle->cancelled) d.work();
    }
  }
  std::optional<std::string> read(const std::string& name) const { return FileIO::read(temp.file(name)); }
  std::vector<std::string> names() const {
    auto list = *FileIO::list(temp.path());
    std::sort(list.begin(), list.end());
    return list;
  }
  // The exact bytes expected on disk: JSON indented by two spaces, with a newline at the end.
  static std::string bytesOf(const AppSettings& s) { return s.toJson().dump(2) + "\n"; }
};

AppSettings withTheme(const char* theme) {
  AppSettings s;
  s.theme = theme;
  return s;
}

}  // namespace

// A readable file creates a missing backup but leaves an existing one alone, even one that holds
// no settings. Valid JSON of the wrong shape counts as unreadable: {"theme": 5} is 12 bytes, is
// copied aside and stays in place when the backup is damaged too. An empty file has no bytes to
// keep, so there is no copy, and a restore then carries its own notice.
TEST(SettingsStore, LoadOutcomes) {
  const std::string good = SettingsFixture::bytesOf(withTheme("light"));
  const struct {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> backup;
    SettingsStore::LoadOutcome outcome;
    const char* theme;
    std::optional<std::string> fileAfter;
    std::optional<std::string> backupAfter;
    std::optional<std::string> unreadableCopy;
    const char* notice;
    const char* logLine;
  } cases[] = {
      {"no file", std::nullopt, std::nullopt, SettingsStore::LoadOutcome::noFile, "dark", std::nullopt, std::nullopt,
       std::nullopt, nullptr, nullptr},
      {"readable, no backup", good, std::nullopt, SettingsStore::LoadOutcome::ok, "light", good, good, std::nullopt,
       nullptr, nullptr},
      {"readable, backup left alone", good, std::string("old backup"), SettingsStore::LoadOutcome::ok, "light", good,
       std::string("old backup"), std::nullopt, nullptr, nullptr},
      {"damaged, good backup", std::string("xxxxx"), good, SettingsStore::LoadOutcome::restoredFromBackup, "light",
       good, good, std::string("xxxxx"), SettingsStore::restoredNotice,
       "TAMBRELIX: settings.json unreadable (5 bytes)"},
      {"damaged, no backup", std::string("xxxxx"), std::nullopt, SettingsStore::LoadOutcome::unreadable, "dark",
       std::string("xxxxx"), std::nullopt, std::string("xxxxx"), SettingsStore::unreadableNotice,
       "TAMBRELIX: settings.json unreadable (5 bytes)"},
      {"empty, good backup", std::string(""), good, SettingsStore::LoadOutcome::restoredFromBackup, "light", good, good,
       std::nullopt, SettingsStore::restoredWithoutCopyNotice, "TAMBRELIX: settings.json unreadable (0 bytes)"},
      {"empty, no backup", std::string(""), std::nullopt, SettingsStore::LoadOutcome::unreadable, "dark",
       std::string(""), std::nullopt, std::nullopt, SettingsStore::unreadableNotice,
       "TAMBRELIX: settings.json unreadable (0 bytes)"},
      {"wrong shape, damaged backup", std::string(R"({"theme": 5})"), std::string("{"),
       SettingsStore::LoadOutcome::unreadable, "dark", std::string(R"({"theme": 5})"), std::string("{"),
       std::string(R"({"theme": 5})"), SettingsStore::unreadableNotice,
       "TAMBRELIX: settings.json unreadable (12 bytes)"},
  };
  for (const auto& c : cases) {
    SettingsFixture f;
    if (c.file) f.temp.write("settings.json", *c.file);
    if (c.backup) f.temp.write("settings.json.bak", *c.backup);
    // The files have to be in place by now, because opening the store is what loads them.
    auto store = f.open();
    EXPECT_EQ(store->loadOutcome(), c.outcome) << c.name;
    EXPECT_EQ(store->settings().theme, c.theme) << c.name;
    EXPECT_EQ(f.read("settings.json"), c.fileAfter) << c.name;
    EXPECT_EQ(f.read("settings.json.bak"), c.backupAfter) << c.name;
    EXPECT_EQ(f.read("settings.json.bak-unreadable"), c.unreadableCopy) << c.name;
    EXPECT_EQ(store->pendingNotice(), c.notice ? std::optional<std::string>(c.notice) : std::nullopt) << c.name;
    // The whole log is compared, so an extra line fails the case as well.
    EXPECT_EQ(f.logLines, c.logLine ? std::vector<std::string>{c.logLine} : std::vector<std::string>{}) << c.name;
  }
}

// A file whose bytes could not be read or kept is the only record of them: it stays as it is.
TEST(SettingsStore, AnUnreadableFileThatCannotBeKeptIsNeverWrittenOver) {
  const std::string good = SettingsFixture::bytesOf(withTheme("light"));
  const struct {
    const char* name;
    bool folderInPlace;  // else damaged bytes, and a folder where their copy would go
    bool backup;
    const char* theme;
  } cases[] = {
      {"a folder in place of the file, good backup", true, true, "light"},
      {"a folder in place of the file, no backup", true, false, "dark"},
      {"damaged bytes that cannot be copied, good backup", false, true, "light"},
      {"damaged bytes that cannot be copied, no backup", false, false, "dark"},
  };
  for (const auto& c : cases) {
    SettingsFixture f;
    if (c.folderInPlace) {
      // Writing a file below settings.json makes settings.json itself a folder, which can't be
      // read as a file.
      f.temp.write("settings.json/inside", "x");
    } else {
      f.temp.write("settings.json", "xxxxx");
      // A folder with something in it takes the copy's name, so the damaged bytes have nowhere to
      // go.
      f.temp.write("settings.json.bak-unreadable/inside", "x");
    }
    if (c.backup) f.temp.write("settings.json.bak", good);
    auto store = f.open();
    EXPECT_TRUE(store->writesBlocked()) << c.name;
    EXPECT_EQ(store->settings().theme, c.theme) << c.name;
    EXPECT_EQ(store->pendingNotice(), SettingsStore::leftInPlaceNotice(c.backup)) << c.name;
    EXPECT_EQ(store->update(withTheme("blue")),
              std::optional<std::string>("settings.json could not be read and is left as it is"))
        << c.name;
    // The refused change still applies in memory; just the disk is left alone.
    EXPECT_EQ(store->settings().theme, "blue") << c.name;
    if (c.folderInPlace)
      EXPECT_TRUE(FileIO::isDirectory(f.path)) << c.name;
    else
      EXPECT_EQ(f.read("settings.json"), "xxxxx") << c.name;
    EXPECT_EQ(f.read("settings.json.bak"), c.backup ? std::optional<std::string>(good) : std::nullopt) << c.name;
  }
}

TEST(SettingsStore, LoadRemovesTemporariesOfInterruptedWrites) {
  SettingsFixture f;
  f.temp.write("settings.json", SettingsFixture::bytesOf(withTheme("dark")));
  // Leftovers of both kinds are planted, one of the file's own write and one of the backup's.
  f.temp.write(".settings.json.tmp-00000000deadbeef", "{");
  f.temp.write(".settings.json.bak.tmp-00000000deadbeef", "{");
  auto store = f.open();
  EXPECT_EQ(store->settings().theme, "dark");
  for (const auto& name : f.names()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

TEST(SettingsStore, ASecondDamageKeepsTheFirstDamagedCopy) {
  SettingsFixture f;
  f.temp.write("settings.json", "first damage");
  // The returned store is destroyed at the end of the statement, so each such line is one complete
  // start. The newest damage takes the plain copy name, and the copy already there moves to a name
  // with a suffix: first when the second damage is seen, second when the third is.
  f.open();
  f.temp.write("settings.json", "second damage");
  f.open();
  f.open();  // the same damage seen again adds nothing
  f.temp.write("settings.json", "third damage");
  auto store = f.open();
  EXPECT_EQ(f.read("settings.json.bak-unreadable"), "third damage");
  std::vector<std::string> kept;
  for (const auto& name : f.names()) {
    // The dash at the end of the prefix leaves out the newest copy. The suffixes are not fixed, so
    // contents are compared, not names.
    if (name.rfind("settings.json.bak-unreadable-", 0) == 0) kept.push_back(*f.read(name));
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"first damage", "second damage"}));
}

TEST(SettingsStore, FirstUpdateWritesFileAndBackupAtOnce) {
  SettingsFixture f;
  auto store = f.open();
  // Opening a store where there is no file creates nothing.
  EXPECT_TRUE(f.names().empty());
  // `update` returns nothing on success and a message on failure, so a false result means the
  // settings were saved.
  EXPECT_FALSE(store->update(withTheme("light")));
  std::string bytes = SettingsFixture::bytesOf(withTheme("light"));
  EXPECT_EQ(f.read("settings.json"), bytes);
  EXPECT_EQ(f.read("settings.json.bak"), bytes);
  // There was no earlier backup to wait for, so it was written at once and nothing was scheduled.
  EXPECT_TRUE(f.delayed.empty());
  auto reopened = f.open();
  EXPECT_EQ(reopened->loadOutcome(), SettingsStore::LoadOutcome::ok);
  EXPECT_EQ(reopened->settings(), withTheme("light"));
}

// The update at 0 seconds writes the backup, the one at 1 second schedules a write, and the one at
// 2 seconds finds it already waiting. When the work runs at 6 seconds it writes the settings of
// that moment, "three", not the "two" that scheduled it.
TEST(SettingsStore, BackupTrailsABurstOfUpdates) {
  SettingsFixture f;
  auto store = f.open();
  ASSERT_FALSE(store->update(withTheme("one")));
  f.now += seconds(1);
  ASSERT_FALSE(store->update(withTheme("two")));
  f.now += seconds(1);
  ASSERT_FALSE(store->update(withTheme("three")));
  EXPECT_EQ(f.read("settings.json.bak"), SettingsFixture::bytesOf(withTheme("one")));
  ASSERT_EQ(f.delayed.size(), 1u);  // one delayed write for the whole burst
  EXPECT_EQ(f.delayed[0].delay, 5.0);
  f.now += seconds(4);
  f.runDelayed();
  EXPECT_EQ(f.read("settings.json.bak"), SettingsFixture::bytesOf(withTheme("three")));
  // The backup was just written, so the next update waits again.
  f.now += seconds(1);
  ASSERT_FALSE(store->update(withTheme("four")));
  // runDelayed emptied the list, so this one entry is a new write, scheduled one second after the
  // last backup.
  EXPECT_EQ(f.delayed.size(), 1u);
}

TEST(SettingsStore, TerminationFlushesAPendingBackup) {
  SettingsFixture f;
  auto store = f.open();
  ASSERT_FALSE(store->update(withTheme("one")));
  f.now += seconds(2);
  ASSERT_FALSE(store->update(withTheme("two")));
  store->flushBackup();
  EXPECT_EQ(f.read("settings.json.bak"), SettingsFixture::bytesOf(withTheme("two")));
  // The flush did the waiting work's job, so that work is withdrawn and can't run later.
  EXPECT_TRUE(f.delayed[0].handle->cancelled);
}

TEST(SettingsStore, DelayedBackupNeverRunsOnAStoreThatIsGone) {
  SettingsFixture f;
  auto store = f.open();
  ASSERT_FALSE(store->update(withTheme("one")));
  ASSERT_FALSE(store->update(withTheme("two")));
  store.reset();
  ASSERT_EQ(f.delayed.size(), 1u);
  // The work uses the store, so destroying the store has to cancel it.
  EXPECT_TRUE(f.delayed[0].handle->cancelled);
}

TEST(SettingsStore, AFailedWriteIsLoggedAndReported) {
  SettingsFixture f;
  // Set before opening, since the store gets its path then. The parent folder is missing, and a
  // failed write must not create it.
  f.path = f.temp.file("missing-folder/settings.json");
  auto store = f.open();
  EXPECT_TRUE(store->update(withTheme("light")));
  EXPECT_EQ(store->settings().theme, "light");  // kept in memory all the same
  ASSERT_EQ(f.logLines.size(), 1u);
  EXPECT_EQ(f.logLines[0], "TAMBRELIX: settings not saved - could not write settings.json: No such file or directory");
  EXPECT_FALSE(FileIO::exists(f.temp.file("missing-folder")));
}

// A run that could not lock the state folder writes nothing there: the change is refused, the
// file and its backup stay as the owner left them.
TEST(SettingsStore, AFencedFolderIsNeverWritten) {
  SettingsFixture f;
  auto store = f.open();
  ASSERT_FALSE(store->update(withTheme("light")));
  const auto before = f.names();
  const std::string bytes = SettingsFixture::bytesOf(withTheme("light"));
  // Closed after a successful update, so there are a file and a backup that could be harmed.
  WriteFence::close(f.temp.path());
  EXPECT_TRUE(store->update(withTheme("dark")));
  // Well past the five-second delay, so neither delayed work nor the flush below has a reason to
  // wait; the fence alone must stop them.
  f.now += seconds(10);
  f.runDelayed();
  store->flushBackup();
  EXPECT_EQ(f.names(), before);
  EXPECT_EQ(f.read("settings.json"), bytes);
  EXPECT_EQ(f.read("settings.json.bak"), bytes);
  // The fence's state lies outside the fixture, so it is opened again for the tests that follow.
  WriteFence::openAllForTest();
}

TEST(SettingsStore, ANumberJsonCannotCarryIsNotWritten) {
  SettingsFixture f;
  auto store = f.open();
  AppSettings s;
  // JSON has no NaN, and the library would write null in its place, so the update has to fail
  // before a file appears.
  s.sidebarWidth = std::nan("");
  EXPECT_TRUE(store->update(s));
  EXPECT_FALSE(FileIO::exists(f.path));
}

TEST(SettingsStore, DefaultFileLivesInTheSupportFolder) {
  SettingsStore store;
  EXPECT_EQ(store.filePath(), Folders::supportFolder() + "/settings.json");
  EXPECT_TRUE(FileIO::isDirectory(Folders::supportFolder()));
  // Holds only while the support folder has no settings.json, so no test before this one may leave
  // one there.
  EXPECT_EQ(store.loadOutcome(), SettingsStore::LoadOutcome::noFile);
}
