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
    pressWhenShown(label);
    EXPECT_EQ(SessionDialogs::askToSaveChanges("Show"), answer);
  }
  pressWhenShown("OK");
  SessionDialogs::showLoadFailure("/x/Show.tambrelix", "the file is not a TAMBRELIX session");
}
