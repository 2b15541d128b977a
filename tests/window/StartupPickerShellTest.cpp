// The start-up picker with the shell's update service and activation, and in the launch of the
// application, under a virtual display.
#include "app/ApplicationServices.h"
#include "app/ApplicationStart.h"
#include "app/StartupPicker.h"
#include "bridge/NativeBridge.h"
#include "platform/files/FileIO.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "platform/ui/AboutWindow.h"
#include "platform/ui/StartupPickerWindow.h"
#include "platform/web/WebViewHost.h"
#include "projects/ProjectStore.h"
#include "shell/AppActivation.h"
#include "support/PageScript.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <set>

namespace {

using Picker = StartupPickerWindow;

Picker::Content oneRow() {
  Picker::Content content;
  content.rows = {{"/s/Show.tambrelix", "Show", "Yesterday"}};
  content.listHeight = 34;
  content.buildText = "DEVELOPMENT BUILD";
  content.headerFolded = "\u25B8  RECENT SESSIONS";
  content.headerUnfolded = "\u25BE  RECENT SESSIONS";
  return content;
}

class StartupPickerShell : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!WebViewHost::initializeToolkit(&error)) GTEST_SKIP() << error;
  }
};

}  // namespace

TEST_F(StartupPickerShell, AnOfferKnownOrFoundWhileOpenShowsThePillAndThePageStillHearsOfIt) {
  struct Case {
    const char* name;
    bool knownAtStart;
  };
  for (const Case& c : {Case{"known at start", true}, Case{"found while open", false}}) {
    SCOPED_TRACE(c.name);
    UpdateManager manager(UpdateManager::Configuration{});
    std::vector<std::string> pageHeard;
    auto page = manager.offers.observe([&](const UpdateManager::Info& info) { pageHeard.push_back(info.stamp); });
    if (c.knownAtStart) manager.available = UpdateManager::Info{"20261201", ""};
    StartupPicker::UpdateOffers updates(manager);
    auto hooks = StartupPicker::shellHooks(updates);
    bool pillAtStart = true, pillLater = false;
    hooks.onShown = [&](Picker& picker) {
      pillAtStart = picker.updatePillShown();
      if (!c.knownAtStart) manager.offers.post({"20261202", ""});
      pillLater = picker.updatePillShown();
      picker.press(Picker::Button::newSession);
    };
    auto result = Picker::run(oneRow(), hooks);
    ASSERT_TRUE(result);
    EXPECT_EQ(pillAtStart, c.knownAtStart);
    EXPECT_TRUE(pillLater);
    EXPECT_EQ(pageHeard.size(), c.knownAtStart ? 0u : 1u);
    manager.offers.post({"20261203", ""});
    EXPECT_EQ(pageHeard.back(), "20261203");
  }
}

TEST_F(StartupPickerShell, ThePickerIsBroughtToTheFrontAndItsAttentionRequestEndsWithIt) {
  UpdateManager manager(UpdateManager::Configuration{});
  StartupPicker::UpdateOffers updates(manager);
  auto hooks = StartupPicker::shellHooks(updates);
  bool frontAgain = false, asking = false;
  std::optional<bool> urgentAfterClose;
  auto shellFront = hooks.bringToFront;
  hooks.bringToFront = [&](Picker& picker) -> std::function<void()> {
    auto leave = shellFront(picker);
    return [&picker, &urgentAfterClose, leave] {
      leave();
      urgentAfterClose = picker.isUrgent();
    };
  };
  hooks.onShown = [&](Picker& picker) {
    // Another window takes the focus before the attention delay ends.
    AboutWindow::show({});
    MainQueue::runFor(0.05);
    AboutWindow::show({});  // mapped by now, so it can take the focus
    MainQueue::runFor(AppActivation::attentionDelay + 0.2);
    frontAgain = picker.isActive();
    asking = picker.isUrgent();
    picker.press(Picker::Button::defaultSession);
  };
  auto result = Picker::run(oneRow(), hooks);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->kind, Picker::Result::Kind::defaultSession);
  EXPECT_TRUE(frontAgain);
  EXPECT_TRUE(asking);
  EXPECT_EQ(urgentAfterClose, false) << "the attention request ends with the picker";

  // Closed at once: the escalation armed for it never reaches the window that is gone.
  hooks.onShown = [](Picker& picker) { picker.press(Picker::Button::quit); };
  result = Picker::run(oneRow(), hooks);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->kind, Picker::Result::Kind::quit);
  MainQueue::runFor(AppActivation::attentionDelay + 0.3);
}

namespace {

struct NoPrompts : SessionPrompts {
  Answer askToSaveChanges(const std::optional<std::string>&) override { return Answer::cancel; }
  std::optional<std::string> chooseSaveLocation() override { return std::nullopt; }
  void reportSaveFailure(const std::string&, const std::string&) override {}
  void reportLoadFailure(const std::string&, const std::string&) override {}
  void notice(const std::string&) override {}
};

std::set<GtkWidget*> toplevels() {
  std::set<GtkWidget*> all;
  GList* list = gtk_window_list_toplevels();
  for (GList* item = list; item; item = item->next) all.insert(GTK_WIDGET(item->data));
  g_list_free(list);
  return all;
}

// The windows made since `before`, by their style class ("picker" for the start-up picker).
std::vector<std::string> madeSince(const std::set<GtkWidget*>& before) {
  std::vector<std::string> made;
  for (GtkWidget* window : toplevels()) {
    if (before.count(window)) continue;
    auto* style = gtk_widget_get_style_context(window);
    made.push_back(gtk_style_context_has_class(style, "picker") ? "picker" : G_OBJECT_TYPE_NAME(window));
  }
  return made;
}

}  // namespace

TEST_F(StartupPickerShell, AnUpdateInstalledFromThePickerQuitsTheApplicationThroughIt) {
  TempFolder folder;
  ApplicationServices services;
  ApplicationStart::LaunchOptions options;
  options.services = &services;
  options.pageFile = folder.write("index.html", "<!doctype html><html><body></body></html>");
  options.sessionPrompts = std::make_shared<NoPrompts>();
  options.sessionPlaces =
      SessionLifecycle::Places{folder.file("recovery.tambrelix"), folder.file("template.tambrelix")};
  options.ask = [](const std::string&, const std::string&, const std::vector<std::string>&) { return -1; };
  std::string error;
  auto app = ApplicationStart::build(std::move(options), &error);
  ASSERT_TRUE(app) << error;
  ASSERT_TRUE(MainQueue::runUntil([&] { return ApplicationStart::webView(*app).isUIAlive(); }, 30));

  UpdateManager manager(UpdateManager::Configuration{});
  StartupPicker::UpdateOffers updates(manager);
  auto hooks = StartupPicker::shellHooks(updates);
  // What a finished install does: the new version runs, this one quits the way the user's quit does.
  auto open = std::make_shared<Picker*>(nullptr);
  hooks.onShown = [open, &services](Picker& picker) {
    *open = &picker;
    services.updates().requestQuit();
    // Should the quit not reach the picker, it ends another way: the test fails instead of hanging.
    MainQueue::asyncAfter(3, [open] {
      if (*open) (*open)->press(Picker::Button::newSession);
    });
  };
  auto result = Picker::run(oneRow(), hooks);
  *open = nullptr;
  ASSERT_TRUE(result);
  EXPECT_EQ(result->kind, Picker::Result::Kind::quit);
  // Work the start left on the pool (the output device it opens) reads the services: it ends first.
  app.reset();
  MainQueue::runUntil([] { return GlobalQueue::waitUntilIdle(0.01); }, 60);
}

// The launch of the real application: the recovery question and the picker come before any other
// window of the application (the main window, its menus, the menu-bar card), then the main window.
TEST_F(StartupPickerShell, TheRecoveryQuestionAndThePickerComeBeforeAnyOtherWindow) {
  struct Case {
    const char* name;
    StartupPickerWindow::Button press;
    bool opens;
  };
  for (const Case& c : {Case{"New Session", StartupPickerWindow::Button::newSession, true},
                        Case{"QUIT", StartupPickerWindow::Button::quit, false}}) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    ApplicationStart::LaunchOptions options;
    options.pageFile = folder.write("index.html", "<!doctype html><html><body></body></html>");
    options.sessionPrompts = std::make_shared<NoPrompts>();
    options.sessionPlaces =
        SessionLifecycle::Places{folder.write("recovery.tambrelix", "{}"), folder.file("template.tambrelix")};
    // The previous run's project: New Session leaves it neither listed nor reachable by the page.
    const std::string previous = folder.file("Previous");
    ASSERT_FALSE(FileIO::createDirectories(previous));
    if (c.opens) ProjectStore().replace({{"Previous", previous, std::nullopt}});
    const auto before = toplevels();
    std::vector<std::string> atQuestion, atPicker;
    options.ask = [&](const std::string& message, const std::string&, const std::vector<std::string>&) {
      EXPECT_EQ(message, "Restore unsaved work?");
      atQuestion = madeSince(before);
      return 1;  // Discard: the picker follows
    };
    options.pickerShown = [&](StartupPickerWindow& picker) {
      atPicker = madeSince(before);
      picker.press(c.press);
    };
    std::string error;
    auto app = ApplicationStart::launch(std::move(options), &error);
    EXPECT_EQ(atQuestion, std::vector<std::string>{});
    EXPECT_EQ(atPicker, std::vector<std::string>{"picker"});
    EXPECT_EQ(app != nullptr, c.opens) << error;
    EXPECT_TRUE(error.empty()) << error;
    if (!app) continue;
    EXPECT_FALSE(ApplicationStart::bridge(*app).allowedRoots().isAllowed(previous));
    auto& view = ApplicationStart::webView(*app);
    ASSERT_TRUE(MainQueue::runUntil([&] { return view.isUIAlive() && view.isWindowShown(); }, 30));
    // The smallest window the page can be used in; the page's own width changes keep to it.
    auto state = view.windowState();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->minimumWidth, 460);
    EXPECT_EQ(state->minimumHeight, 600);
    std::optional<nlohmann::json> answer;
    view.evaluate(
        "window.webkit.messageHandlers.resizeWindowWidth.postMessage([100]).then(function (r) { window.resized = r; })",
        [](std::optional<nlohmann::json>) {});
    MainQueue::runUntil(
        [&] {
          auto value = PageScript::value(view, "JSON.stringify(window.resized || null)", 5);
          if (value && value->is_string() && *value != "null")
            answer = nlohmann::json::parse(value->get<std::string>());
          return answer.has_value();
        },
        10);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["width"], 460);
  }
}
