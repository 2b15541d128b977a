/*
 * Checks the answers of the save question and the wording of the load failure. The dialogs are
 * driven by a button press arranged in advance, while the failure text is compared as a plain
 * string and needs no display.
 */
#include "platform/ui/SessionDialogs.h"

#include "support/DialogButtons.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

using DialogButtons::pressWhenShown;

}  // namespace

TEST(SessionDialogs, EachButtonOfTheSaveQuestionGivesItsAnswer) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  using Answer = SessionDialogs::SaveAnswer;
  for (const auto& [label, answer] : std::vector<std::pair<std::string, Answer>>{
           {"Save", Answer::save}, {"Don't Save", Answer::dontSave}, {"Cancel", Answer::cancel}}) {
    SCOPED_TRACE(label);
    // Arranged before the call, because askToSaveChanges() returns only with an answer and nothing
    // after it could press the button.
    pressWhenShown(label);
    EXPECT_EQ(SessionDialogs::askToSaveChanges("Show"), answer);
  }
  pressWhenShown("OK");
  SessionDialogs::showLoadFailure("/x/Show.tambrelix", "the file is not a TAMBRELIX session");
}

TEST(SessionDialogs, TheOpenFailureSaysWhatStaysAndNamesTheKeptCopy) {
  const std::string during = "\n\nNothing was changed: the open session stays as it was.";
  const std::string atStart = "\n\nTAMBRELIX starts with the folders, projects and mix its last run left.";
  // The text is built as path, reason, kept copy if there is one, then the closing sentence chosen
  // by atStartup, with blank lines between them.
  const struct {
    bool atStartup;
    std::optional<std::string> keptCopy;
    std::string expected;
  } cases[] = {
      {false, std::nullopt, "/x/Show.tambrelix\n\nbroken" + during},
      {true, std::nullopt, "/x/Show.tambrelix\n\nbroken" + atStart},
      {true, "Show.tambrelix.bak-unreadable-20260101-120000",
       "/x/Show.tambrelix\n\nbroken\n\nA copy of it was kept as Show.tambrelix.bak-unreadable-20260101-120000." +
           atStart},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SessionDialogs::loadFailureText("/x/Show.tambrelix", "broken", c.atStartup, c.keptCopy), c.expected);
}
