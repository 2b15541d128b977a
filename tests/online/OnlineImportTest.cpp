/*
 * Checks what happens once a sound is downloaded: its title becomes a file name, its attribution
 * becomes a bext description and a credit, and finish stores the file under a free name and logs
 * the credit. The rest covers the credits log itself, with damaged content and as readable text.
 * Tests that touch the disk work in their own TempFolder.
 */
#include "online/OnlineImport.h"

#include "platform/files/FileIO.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

OnlineImport::Attribution attribution(const std::string& title = "File:Bell.wav") {
  return {title,
          "Ann",
          "CC BY",
          "https://l.example/by",
          "https://c.example/wiki/Bell",
          "Wikimedia Commons",
          "commons://" + title,
          "Bell ringing",
          0};
}

TEST(OnlineImport, SafeBaseNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"Bell.WAV", "Bell"},
      {"File:Bell.flac", "Bell"},
      {"Tone.aiff", "Tone"},
      {"File:   \t", "Imported sound"},
      {"a/b:c", "a-b-c"},
      {"..hidden", "hidden"},
      {"File:.wav", "Imported sound"},
      {"tab\tand\nline\x7F", "tab and line"},
      {"song\u202Eexe.wav", "song exe"},
      {"a\u200Bb\u2066c\u0085d\uFEFF", "a b c d"},
      {"bad\xFF", "bad\uFFFD"},
      {std::string(300, 'x'), std::string(200, 'x')},
      {std::string(199, 'x') + "\u00E9", std::string(199, 'x')},
  };
  for (const auto& [title, base] : cases) EXPECT_EQ(OnlineImport::safeBaseName(title), base) << title;
}

TEST(OnlineImport, BextDescriptionIsCutAt250Bytes) {
  auto a = attribution();
  // Without a description the dash before it goes too.
  a.description = "";
  EXPECT_EQ(OnlineImport::bextFields(a).description, "CC BY \u00B7 Ann \u00B7 https://c.example/wiki/Bell");
  a.description = std::string(300, 'd');
  EXPECT_EQ(OnlineImport::bextFields(a).description.size(), 250u);
  // A character cut in two ends as U+FFFD.
  std::string head = "CC BY \u00B7 Ann \u00B7 https://c.example/wiki/Bell \u2014 ";
  a.description = std::string(250 - head.size() - 1, 'd') + "\u00E9\u00E9";
  EXPECT_EQ(OnlineImport::bextFields(a).description, head + std::string(250 - head.size() - 1, 'd') + "\uFFFD");
}

TEST(OnlineImport, FinishNeverReplacesAFileAndLeavesNothingOnFailure) {
  TempFolder temp;
  AudioFixtures::write(temp.file("in.wav"), AudioFixtures::testSignal(1, 4410), 44100);
  const std::string folder = temp.file("originals"), log = temp.file("credits.json");
  std::vector<std::string> written;
  // The same title three times forces a name clash on the second and third run. The input is used
  // again each time, so finish must leave it in place.
  for (int i = 0; i < 3; ++i) written.push_back(OnlineImport::finish(temp.file("in.wav"), folder, attribution(), log));
  EXPECT_EQ(written, (std::vector<std::string>{folder + "/Bell.wav", folder + "/Bell 2.wav", folder + "/Bell 3.wav"}));
  EXPECT_EQ(OnlineImport::readLog(log)->size(), 3u);
  // An HTML page named like audio: an error, and neither a file nor a credit is left.
  temp.write("page.wav", "<html>error</html>");
  EXPECT_THROW(OnlineImport::finish(temp.file("page.wav"), folder, attribution(), log), OnlineImport::Failed);
  // Still the three files and three credits from above, so the failed import added nothing.
  EXPECT_EQ(FileIO::list(folder)->size(), 3u);
  EXPECT_EQ(OnlineImport::readLog(log)->size(), 3u);
}

TEST(OnlineImport, AnUnreadableCreditsLogIsKeptAside) {
  TempFolder temp;
  const std::string log = temp.write("credits.json", "[{\"ref\": \"commons://File:Old\"}, broken");
  // A false result means success here: the call hands back an error if there was one.
  EXPECT_FALSE(OnlineImport::appendCredit(log, {{"ref", "new"}}));
  EXPECT_EQ(FileIO::read(log + ".unreadable-1"), "[{\"ref\": \"commons://File:Old\"}, broken");
  // The new log starts over with the new credit alone; the old text lives on in the copy.
  EXPECT_EQ(OnlineImport::readLog(log)->size(), 1u);
  // When the copy cannot be made, the log stays as it is.
  temp.write("stuck.json", "not json");
  // Directories take every name from -1 to -99, which leaves the copy nowhere to go. The append
  // must then report an error, as writing a new log would destroy the only copy of the old text.
  ASSERT_FALSE(FileIO::createDirectories(temp.file("stuck.json.unreadable-1")));
  for (int n = 2; n < 100; ++n)
    ASSERT_FALSE(FileIO::createDirectories(temp.file("stuck.json.unreadable-" + std::to_string(n))));
  EXPECT_TRUE(OnlineImport::appendCredit(temp.file("stuck.json"), {{"ref", "new"}}));
  EXPECT_EQ(FileIO::read(temp.file("stuck.json")), "not json");
}

TEST(OnlineImport, CreditsTextSortsByName) {
  TempFolder temp;
  const std::string log = temp.file("credits.json");
  // Without a log the text is empty, with no lone heading.
  EXPECT_EQ(OnlineImport::creditsText(log, "Heading"), "");
  ASSERT_FALSE(
      FileIO::writeJsonAtomically(log, json::array({{{"name", "b"}, {"author", "B"}, {"url", "u2"}, {"license", "CC0"}},
                                                    {{"name", "a"}, {"author", "A"}, {"url", "u1"}}})));
  // The entries were written as b, a and come out as a, b. The first has no licence, so its line
  // ends after the dash and a space.
  EXPECT_EQ(OnlineImport::creditsText(log, "Heading"),
            "Heading\n\n\"a\" by A \u2014 u1 \u2014 \n\"b\" by B \u2014 u2 \u2014 CC0");
}

}  // namespace
