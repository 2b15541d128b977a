/*
 * Covers the small steps around a launch: the window title and its coloring, the update
 * announcement, startup notices, and the checks for dropped files, due updates and session files.
 * Most are pure functions tried at their limits. The steps with state work on a settings store in
 * a temp folder, and the schedulers passed in drop their work, so nothing here waits for a timer.
 */
#include "app/LaunchSteps.h"

#include "platform/files/FileIO.h"
#include "platform/queues/Clock.h"
#include "state/AppNotices.h"
#include "state/SettingsStore.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(LaunchSteps, WindowTitles) {
  // The default session flag wins over the path. Otherwise the title is the file name without
  // folder and extension.
  EXPECT_EQ(LaunchSteps::windowTitle(true, std::string("/s/My Set.tambrelix")), "TAMBRELIX — Default Session");
  EXPECT_EQ(LaunchSteps::windowTitle(false, std::string("/s/My Set.tambrelix")), "TAMBRELIX — My Set");
  EXPECT_EQ(LaunchSteps::windowTitle(false, std::nullopt), "TAMBRELIX — Untitled Session");
}

TEST(LaunchSteps, TitleRunsColourTheProductWord) {
  using T = LaunchSteps::TitleTone;
  auto runs = LaunchSteps::titleRuns("TAMBRELIX — My Set");
  std::vector<std::pair<std::string, T>> got;
  for (const auto& run : runs) got.emplace_back(run.text, run.tone);
  // The product word is split after five letters into "TAMBR" and "ELIX", and the rest keeps its
  // leading space so that the runs join up to the full title.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, T>>{
                     {"TAMBRELIX"s.substr(0, 5), T::label}, {"ELIX", T::brand}, {" — My Set", T::secondary}}));
  // Without the product word the whole title is a single secondary run.
  auto plain = LaunchSteps::titleRuns("Untitled");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].tone, T::secondary);
}

TEST(LaunchSteps, WhatsNewAnnouncesOnlyAnUpdateAndStoresTheStamp) {
  TempFolder folder;
  // The scheduler never runs what it is given, so a stamp that reaches the disk can't have
  // depended on a delayed save.
  SettingsStore settings(folder.file("settings.json"), Clock::system(),
                         [](double, MainQueue::Work) { return MainQueue::Handle{}; });
  std::vector<std::string> announced;
  auto announce = [&](const std::string& current, const std::string& previous) {
    announced.push_back(previous + ">" + current);
  };
  // With no stamp stored there is no earlier build to name, so the first run records its own
  // without announcing anything.
  LaunchSteps::checkWhatsNew(settings, "A", announce);  // first run
  EXPECT_TRUE(announced.empty());
  EXPECT_EQ(settings.settings().lastSeenBuildStamp, "A");
  LaunchSteps::checkWhatsNew(settings, "A", announce);
  EXPECT_TRUE(announced.empty());
  LaunchSteps::checkWhatsNew(settings, "B", announce);
  EXPECT_EQ(announced, std::vector<std::string>{"A>B"});
  // A second store reads the file afresh, which shows that the stamp was saved and not just kept
  // in memory.
  EXPECT_EQ(SettingsStore(folder.file("settings.json")).settings().lastSeenBuildStamp, "B");
}

TEST(LaunchSteps, SettingsNoticeComesFirstAndBothSourcesEmpty) {
  TempFolder folder;
  // Unreadable settings are what make the store hold a notice.
  folder.write("settings.json", "{not json");
  SettingsStore settings(folder.file("settings.json"));
  ASSERT_TRUE(settings.pendingNotice());
  std::vector<std::string> bridgeNotices{"one", "two"};
  // The work is dropped, so no timer can show or remove a notice before the test counts them.
  AppNotices notices(Clock::system(), [](double, MainQueue::Work) {});
  LaunchSteps::showStartupNotices(settings, bridgeNotices, notices);
  auto pending = notices.pendingTexts();
  // The settings notice is at index 0, ahead of the two from the bridge.
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[1], "one");
  EXPECT_EQ(pending[2], "two");
  // Both sources are emptied by the call, so a second one would not show the same notices again.
  EXPECT_FALSE(settings.pendingNotice());
  EXPECT_TRUE(bridgeNotices.empty());
}

TEST(LaunchSteps, DroppedAudioFilesAreAllowedButNotFolders) {
  TempFolder folder;
  auto loud = folder.write("Kick.WAV", "x");
  auto flac = folder.write("pad.flac", "x");
  auto text = folder.write("notes.txt", "x");
  auto named = folder.file("looks.wav");  // a folder with an audio name
  ASSERT_FALSE(FileIO::createDirectories(named));
  // The extension is matched regardless of case, but the path must also be a regular file: the
  // folder named looks.wav and the missing gone.wav are both left out. The order of the drop is
  // kept.
  auto allowed =
      LaunchSteps::droppedFilesToAllow({loud, named, text, flac, folder.file("gone.wav")}, FileIO::isRegularFile);
  EXPECT_EQ(allowed, (std::vector<std::string>{loud, flac}));
}

TEST(LaunchSteps, AnActivationChecksForUpdatesOnlyWhenOneIsDueAndWanted) {
  // Read once and reused, so that the differences of 900 and 901 seconds below are exact.
  const Clock::Date now = Clock::now();
  struct Case {
    bool autoUpdateCheck;
    Clock::Date lastCheck;
    bool due;
  };
  // A check is due only after more than 900 seconds: exactly 900 is too early, 901 is enough. With
  // automatic checks off, even a last check in the distant past changes nothing.
  const Case cases[] = {
      {true, now - std::chrono::seconds(900), false},
      {true, now - std::chrono::seconds(901), true},
      {true, Clock::distantPast(), true},
      {false, Clock::distantPast(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LaunchSteps::updateCheckDue(c.autoUpdateCheck, now, c.lastCheck), c.due)
        << c.autoUpdateCheck << " " << std::chrono::duration<double>(now - c.lastCheck).count();
}

TEST(LaunchSteps, OnlySessionFilesOpen) {
  EXPECT_TRUE(LaunchSteps::isSessionFile("/s/Song.tambrelix"));
  // The extension is compared case-sensitively, unlike that of the audio files above.
  EXPECT_FALSE(LaunchSteps::isSessionFile("/s/Song.TAMBRELIX"));
  EXPECT_FALSE(LaunchSteps::isSessionFile("/s/Song.wav"));
  // A name that is nothing but the dot and the word has no extension, so it is a hidden file and
  // not a session.
  EXPECT_FALSE(LaunchSteps::isSessionFile(".tambrelix"));
}

}  // namespace
