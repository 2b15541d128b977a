/*
 * Runs menu items through MenuActions by their action name and checks what comes out: scripts sent
 * to a page, questions, enabled states, check marks, the recent sessions list and the problem
 * report link. item() builds the model, and a Context carries the page and the callbacks an action
 * may use. Scripts reach the recording page through the main queue, so that test adopts the queue
 * and runs it before looking at the result.
 */
#include "app/MenuActions.h"

#include "platform/queues/MainQueue.h"
#include "state/BridgeEvents.h"
#include "support/RecordingWebView.h"

#include <gtest/gtest.h>

namespace {

// The action picks what is done and represented carries its argument, such as a theme name or a
// button id. Other fields keep their defaults.
MenuItemModel item(const std::string& action, const std::string& represented = "") {
  MenuItemModel model;
  model.action = action;
  model.represented = represented;
  return model;
}

TEST(MenuActions, PageDrivenItemsSendTheirEvents) {
  struct Case {
    const char* action;
    const char* represented;
    const char* event;
    nlohmann::json payload;
  };
  // The represented value is sent under a key that depends on the action, "theme" or "id". The
  // other actions send an empty object.
  const Case cases[] = {
      {"openSettingsMenuAction", "", "openSettings", nlohmann::json::object()},
      {"undoMenuAction", "", "menuUndo", nlohmann::json::object()},
      {"redoMenuAction", "", "menuRedo", nlohmann::json::object()},
      {"showShortcutsMenuAction", "", "showShortcuts", nlohmann::json::object()},
      {"setThemeMenuAction", "deep", "menuSetTheme", {{"theme", "deep"}}},
      {"playbackMenuAction", "vampBtn", "menuClickButton", {{"id", "vampBtn"}}},
  };
  // Makes this thread the main queue's, so that runUntil() can work off what perform() leaves
  // there.
  MainQueue::adoptCurrentThread();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // A new view for each case keeps the scripts of earlier cases out of the comparison.
    auto view = std::make_shared<RecordingWebView>();
    MenuActions::Context context;
    context.webView = view;
    MenuActions::perform(item(c.action, c.represented), context);
    ASSERT_TRUE(MainQueue::runUntil([&] { return !view->scripts().empty(); }, 5));
    // Comparing the whole list also catches a second script. The expected text comes from
    // BridgeEvents, so the test does not fix the script's wording.
    EXPECT_EQ(view->scripts(), std::vector<std::string>{*BridgeEvents::script(c.event, c.payload)});
  }
  // Without a page nothing is sent and nothing fails.
  MenuActions::perform(item("undoMenuAction"), MenuActions::Context{});
}

TEST(MenuActions, ConfirmationsGateTheirActions) {
  // Yes must run each action once and no must run neither, while the questions are the same both
  // times.
  for (bool yes : {true, false}) {
    int rebuilt = 0, overwritten = 0;
    std::vector<std::string> questions;
    MenuActions::Context context;
    context.confirm = [&](const std::string& message, const std::string&, const std::vector<std::string>& buttons) {
      // Joined into one string so that one comparison covers the message, the button labels and
      // their order.
      questions.push_back(message + " / " + buttons[0] + " / " + buttons[1]);
      return yes;
    };
    context.rebuildLibraryIndex = [&] { ++rebuilt; };
    context.session.setCurrentAsTemplate = [&] { ++overwritten; };
    MenuActions::perform(item("rebuildLibraryIndexMenuAction"), context);
    MenuActions::perform(item("setCurrentAsTemplateMenuAction"), context);
    EXPECT_EQ(questions, (std::vector<std::string>{"Rebuild Library Index? / Rebuild / Cancel",
                                                   "Overwrite Default Session? / Overwrite / Cancel"}));
    EXPECT_EQ(rebuilt, yes ? 1 : 0);
    EXPECT_EQ(overwritten, yes ? 1 : 0);
  }
}

TEST(MenuActions, EnabledStatesAndThemeCheckMarks) {
  for (const char* action :
       {"setThemeMenuAction", "playbackMenuAction", "undoMenuAction", "redoMenuAction", "openSettingsMenuAction"}) {
    // These five follow the flag passed in, while the shortcuts item further down is enabled even
    // without it.
    EXPECT_FALSE(MenuActions::isEnabled(item(action), false)) << action;
    EXPECT_TRUE(MenuActions::isEnabled(item(action), true)) << action;
  }
  EXPECT_TRUE(MenuActions::isEnabled(item("showShortcutsMenuAction"), false));
  // Before the page reports a theme the setting decides.
  EXPECT_EQ(MenuActions::checkMark(item("setThemeMenuAction", "light"), std::nullopt, "light"), true);
  // A theme reported by the page wins over the setting: with dark reported and light set, light
  // loses its mark and dark gets it.
  EXPECT_EQ(MenuActions::checkMark(item("setThemeMenuAction", "light"), "dark", "light"), false);
  EXPECT_EQ(MenuActions::checkMark(item("setThemeMenuAction", "dark"), "dark", "light"), true);
  // Unlike false, nullopt says that the item takes no check mark at all.
  EXPECT_EQ(MenuActions::checkMark(item("undoMenuAction"), "dark", "light"), std::nullopt);
}

TEST(MenuActions, RecentItemsSkipExcludedAndMissingFilesWithinTheLimit) {
  // Replaces the disk: a path containing "gone" counts as missing.
  auto exists = [](const std::string& path) { return path.find("gone") == std::string::npos; };
  // Default is excluded and gone is missing, so My Set is the first that counts, and a limit
  // raised to one drops Other. A separator and Clear Menu make up the three items.
  auto items = MenuActions::recentItems(
      {"/s/Default.tambrelix", "/s/gone.tambrelix", "/s/My Set.tambrelix", "/s/Other.tambrelix"}, 0,
      {"/s/Default.tambrelix"}, exists);
  ASSERT_EQ(items.size(), 3u);  // a limit of 0 still lists one
  EXPECT_EQ(items[0].title, "My Set");
  EXPECT_EQ(items[0].represented, "/s/My Set.tambrelix");
  EXPECT_EQ(items[0].toolTip, "/s/My Set.tambrelix");
  EXPECT_TRUE(items[1].separator);
  EXPECT_EQ(items[2].title, "Clear Menu");

  auto none = MenuActions::recentItems({"/s/gone.tambrelix"}, 10, {}, exists);
  // With no session to list, one disabled row stands alone, without separator or Clear Menu.
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].title, "No Recent Sessions");
  EXPECT_FALSE(none[0].enabled);
}

TEST(MenuActions, ProblemReportLinkEncodesItsBody) {
  auto link = MenuActions::problemReportLink("1.2", "20261214", "Linux 6.1");
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // link begins with this text.
  EXPECT_EQ(
      link.rfind(std::string("mailto:") + MenuActions::supportAddress + "?subject=TAMBRELIX%20problem%20report&body=",
                 0),
      0u);
  // Decoded, this is the line "TAMBRELIX: 1.2 (build 20261214)" with its line break.
  EXPECT_NE(link.find("TAMBRELIX%3A%201.2%20%28build%2020261214%29%0A"), std::string::npos);
  EXPECT_EQ(link.find(' '), std::string::npos);
}

}  // namespace
