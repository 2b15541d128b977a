// The window's modal questions: the answer given, and the question's own window handed to a
// caller that brings it to the front. Runs under a virtual display.
#include "platform/files/FileIO.h"
#include "platform/web/WebViewHost.h"
#include "support/TempFolder.h"

#include "support/DialogButtons.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

using DialogButtons::pressWhenShown;
using DialogButtons::shownDialog;

}  // namespace

TEST(WebViewHostQuestion, TheAnswerComesBackAndTheQuestionsWindowGoesToTheCaller) {
  TempFolder folder;
  std::string page = folder.path() + "/page.html";
  ASSERT_FALSE(FileIO::writeAtomically(page, "<!doctype html><html><body></body></html>"));
  WebViewHost::Options options;
  options.pageFile = page;
  // The host's window stays hidden, so the questions have to work without a visible parent.
  options.visible = false;
  WebViewHost host(options);

  // The press is arranged before the question, because ask does not return until a button has been
  // chosen. The result is the button's position in the list: Discard is 1, Restore is 0.
  pressWhenShown("Discard");
  EXPECT_EQ(host.ask("Restore unsaved work?", "", {"Restore", "Discard"}), 1);

  bool urgentWhileAsked = false;
  bool handed = false;
  pressWhenShown("Restore");
  int answer = host.ask("Restore unsaved work?", "", {"Restore", "Discard"},
                        [&](const WebViewHost::QuestionWindow& window, const std::function<int()>& runModal) {
                          // The three window functions are tested before use, since calling an
                          // empty one would fail. On that path the callback returns -1, which
                          // matches no button.
                          handed = window.present && window.isActive && window.setUrgent;
                          if (!handed) return -1;
                          window.present("");
                          window.setUrgent(true);
                          // The hint is read between setting it and running the dialog, the only
                          // stretch where the callback has control while the flag is up; after
                          // runModal it is cleared again.
                          GtkWindow* dialog = shownDialog();
                          urgentWhileAsked = dialog && gtk_window_get_urgency_hint(dialog);
                          int given = runModal();
                          window.setUrgent(false);
                          return given;
                        });
  EXPECT_TRUE(handed);
  EXPECT_TRUE(urgentWhileAsked);
  EXPECT_EQ(answer, 0);
}
