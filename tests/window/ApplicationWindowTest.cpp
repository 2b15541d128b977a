// The application in its real window under a virtual display, showing a test page that records
// the events it receives: title, notices, every menu item's key and action, quit and open; then
// with its own session life cycle, whose questions fixed answers take.
#include "app/ApplicationServices.h"
#include "app/ApplicationStart.h"
#include "app/MainMenu.h"
#include "app/MainWindowFrame.h"
#include "app/MenuActions.h"
#include "app/QuitSequence.h"
#include "audio/AudioEngine.h"
#include "bridge/BridgeNotifications.h"
#include "bridge/NativeBridge.h"
#include "library/LibraryDatabase.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "platform/ui/AboutWindow.h"
#include "platform/web/FileClipboard.h"
#include "platform/web/MenuBar.h"
#include "platform/web/WebViewHost.h"
#include "sessions/Session.h"
#include "sessions/SessionPrompts.h"
#include "shell/UpdateManager.h"
#include "state/AppNotices.h"
#include "support/AudioFixtures.h"
#include "support/PageScript.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace {

// The page's event hook appends to window.events and drops nothing, so an index into that list
// stays valid for the whole run. The tests rely on this: they note the list's length before an
// action and look only at entries from there on.
const char* pageHTML = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>shell</title></head><body><script>
window.events = [];
window.__tambrelixEvent = function(name, payload) { window.events.push({name: name, payload: payload}); };
</script></body></html>)";

// The life cycle's questions: fixed answers, and what was asked.
struct FixedPrompts : SessionPrompts {
  // A question no test planned for is answered with Cancel. The tests change this field through
  // the pointer they share with the application, so a new answer holds from the next question on.
  Answer answer = Answer::cancel;
  // Handed back as it stands when a save needs a place; nullopt stands for no place chosen. Once a
  // test sets it, it stays set for the tests that follow, and one of them compares the session's
  // path with it.
  std::optional<std::string> saveLocation;
  int saveQuestions = 0;
  std::vector<std::string> failures;

  Answer askToSaveChanges(const std::optional<std::string>&) override {
    ++saveQuestions;
    return answer;
  }
  std::optional<std::string> chooseSaveLocation() override { return saveLocation; }
  void reportSaveFailure(const std::string& path, const std::string& error) override {
    failures.push_back(path + ": " + error);
  }
  void reportLoadFailure(const std::string& path, const std::string& error) override {
    failures.push_back(path + ": " + error);
  }
  void notice(const std::string&) override {}
};

// Builds one application and holds what its callbacks write to. With fakes, the session hooks,
// links and update check end in the fields below; with a real session, just the question and loop
// callbacks do. The callbacks capture this object's address, so it must stay where it is and
// outlive the application.
struct Shell {
  TempFolder folder;
  // Shared with the application, so a test can change the answers while the application holds the
  // same object.
  std::shared_ptr<FixedPrompts> prompts = std::make_shared<FixedPrompts>();
  // The application's services of this test, not the running process's.
  ApplicationServices services;
  std::shared_ptr<ApplicationStart::Application> app;
  // Read by the fake isDirty hook alone. With a real session the application works out its own
  // dirty state and this field has no effect.
  bool dirty = false;
  // The button index returned for whatever is asked, so its meaning depends on the question: 1 is
  // Cancel for "Overwrite Default Session?" but Don't Save for the quit question. Set it before
  // the action that asks.
  int answer = -1;
  std::vector<std::string> questions;
  std::vector<std::string> loaded;
  std::vector<std::string> urls;
  std::map<std::string, int> sessionCalls;
  // Ending the loop is merely counted. The application therefore lives on after a quit, and a test
  // can look at the window or quit a second time.
  int loopsEnded = 0;
  int updateChecks = 0;

  // realSession: the application's own life cycle serves the session, not the fakes below.
  explicit Shell(bool realSession = false) {
    // The page must be on disk before the build below, which is given its path.
    folder.write("index.html", pageHTML);
    ApplicationStart::LaunchOptions options;
    options.services = &services;
    options.pageFile = folder.file("index.html");
    // Answers at once without a dialog and keeps the message alone; the detail text and the button
    // names are dropped.
    options.ask = [this](const std::string& message, const std::string&, const std::vector<std::string>&) {
      questions.push_back(message);
      return answer;
    };
    options.endLoop = [this] { ++loopsEnded; };
    options.sessionPrompts = prompts;
    // Both files lie in the temporary folder, so a run leaves the user's own recovery copy and
    // Default Session alone. The session tests look for these two names.
    options.sessionPlaces =
        SessionLifecycle::Places{folder.file("recovery.tambrelix"), folder.file("template.tambrelix")};
    // The real life cycle must get no hooks, so the build happens here, before the fakes are set.
    // Links, the update check and files to open are left at their defaults too.
    if (realSession) {
      std::string error;
      app = ApplicationStart::build(std::move(options), &error);
      // EXPECT rather than ASSERT, as gtest's ASSERT macros return from the function and cannot be
      // used in a constructor. Whoever makes a Shell must check app before using it.
      EXPECT_TRUE(app) << error;
      return;
    }
    // Queued before the page exists, as start-up problems are.
    services.notices().enqueue("queued before the window");
    options.session.isDirty = [this] { return dirty; };
    // The window title is expected to come from this path: the folder and the extension go, which
    // leaves "My Set".
    options.session.currentSessionPath = [] { return std::optional<std::string>("/sessions/My Set.tambrelix"); };
    // Writes nothing and reports back at once with nullopt, before the call returns.
    options.session.writeSession = [](const std::string&, SessionHooks::Written done) { done(std::nullopt); };
    options.session.loadSession = [this](const std::string& path) { loaded.push_back(path); };
    for (const char* name : {"new", "open", "save", "template"}) sessionCalls[name] = 0;
    options.session.newSession = [this] { ++sessionCalls["new"]; };
    options.session.openSessionViaPanel = [this] { ++sessionCalls["open"]; };
    options.session.saveSession = [this] { ++sessionCalls["save"]; };
    options.session.setCurrentAsTemplate = [this] { ++sessionCalls["template"]; };
    options.openURL = [this](const std::string& url) {
      urls.push_back(url);
      return true;
    };
    options.checkForUpdates = [this] { ++updateChecks; };
    // A command line as main would get it, program name first. Of the four arguments after it, one
    // is expected to come through: the flag, the sound file and the path whose extension is in
    // capitals are dropped.
    options.openFiles = ApplicationStart::filesToOpen(
        {"tambrelix", "/sessions/Opened.tambrelix", "--some-flag", "/sounds/kick.wav", "/sessions/Other.TAMBRELIX"});
    std::string error;
    app = ApplicationStart::build(std::move(options), &error);
    EXPECT_TRUE(app) << error;
  }

  // Work the start left on the pool (the output device it opens) reads the services: it ends first.
  ~Shell() {
    // The application goes before the fields its callbacks write to. Left to the member order, the
    // fields declared after it would be destroyed while it still lived.
    app.reset();
    // Waits in slices of 0.01 s with the main loop running between them, so pool work that needs
    // the main thread to finish can do so. After 60 s it gives up instead of hanging the run.
    MainQueue::runUntil([] { return GlobalQueue::waitUntilIdle(0.01); }, 60);
  }
  // A copy would leave the application's callbacks pointing at the first object.
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Dereferences app, so it may be called only once the build is known to have worked.
  WebViewHost& view() { return ApplicationStart::webView(*app); }
  MenuBar& menu() { return ApplicationStart::menuBar(*app); }

  // The list crosses from the page as one JSON string. When the script yields no string, an empty
  // list comes back, so a page that is not ready looks like one without events and the caller can
  // go on polling.
  nlohmann::json events() {
    auto result = PageScript::value(view(), "JSON.stringify(window.events || [])");
    if (!result || !result->is_string()) return nlohmann::json::array();
    return nlohmann::json::parse(result->get<std::string>());
  }
  // Waits until the page has an event with that name and payload, counting from `after`.
  bool pageGot(const std::string& name, const nlohmann::json& payload, size_t after, double seconds = 5) {
    // Set by the condition and kept outside it, so the result can be returned after the wait. The
    // condition reads the whole list anew at each turn; when the list is no longer than `after`,
    // the loop has nothing to look at and the wait goes on.
    bool found = false;
    MainQueue::runUntil(
        [&] {
          auto list = events();
          for (size_t i = after; i < list.size(); ++i)
            if (list[i]["name"] == name && list[i]["payload"] == payload) found = true;
          return found;
        },
        seconds);
    return found;
  }
};

class ApplicationWindow : public ::testing::Test {
 protected:
  // One application serves the whole suite, so settings, counters and loaded paths carry over from
  // test to test. The toolkit has to be up before the Shell builds a window.
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(WebViewHost::initializeToolkit(&error)) << error;
    shell = new Shell();
    ASSERT_TRUE(shell->app);
    // This waits for the window, not for the page to have loaded. A test that needs the page has
    // to wait for it itself.
    ASSERT_TRUE(MainQueue::runUntil([] { return shell->view().isUIAlive() && shell->view().isWindowShown(); }, 30));
  }
  static void TearDownTestSuite() {
    // Deleted here and not left to the program's end, because the destructor still has to run the
    // main loop.
    delete shell;
    shell = nullptr;
  }
  static Shell* shell;
};
Shell* ApplicationWindow::shell = nullptr;

// Expects exactly one loaded path, so it has to run before the tests that open further files in
// the shared application.
TEST_F(ApplicationWindow, TitleNamesTheSessionAndOpenedFilesReachTheSession) {
  EXPECT_EQ(shell->view().title(), "TAMBRELIX — My Set");
  EXPECT_EQ(shell->view().titleLabelText(), "TAMBRELIX — My Set");
  // Only the session file among the arguments, handed over before the window existed.
  EXPECT_EQ(shell->loaded, std::vector<std::string>{"/sessions/Opened.tambrelix"});
  EXPECT_TRUE(ApplicationStart::openFile(*shell->app, "/sessions/Later.tambrelix"));
  // The extension is matched with its case: the same name ending in capitals is refused. The check
  // after it shows that the refused path was not handed on either.
  EXPECT_FALSE(ApplicationStart::openFile(*shell->app, "/sessions/Later.TAMBRELIX"));
  EXPECT_EQ(shell->loaded.back(), "/sessions/Later.tambrelix");
}

// Held until the page has loaded, however long that takes on a loaded machine; then due within
// seconds.
TEST_F(ApplicationWindow, QueuedNoticeReachesThePage) {
  // Counts from event 0, since the notice may have reached the page before this test began.
  EXPECT_TRUE(shell->pageGot("appNotice", {{"text", "queued before the window"}, {"seconds", 12}}, 0, 90));
}

// The launch puts the chosen output device back, which starts the services' engine.
TEST_F(ApplicationWindow, TheLaunchSetsTheOutputDeviceWhichStartsTheSharedEngine) {
  EXPECT_TRUE(MainQueue::runUntil([] { return shell->services.audio().sharedEngine().isRunning(); }, 10));
}

TEST_F(ApplicationWindow, EveryMenuItemCarriesItsKey) {
  // Compares the model the menu is made from with the menu that was built. Separators are passed
  // over, as they carry no title to look up.
  std::function<void(const std::string&, const std::vector<MenuItemModel>&)> walk =
      [&](const std::string& menu, const std::vector<MenuItemModel>& items) {
        for (const auto& item : items) {
          if (item.separator) continue;
          SCOPED_TRACE(item.title);
          auto key = shell->menu().acceleratorOf(menu, item.title);
          // Both directions are checked: an item without a key in the model must have none in the
          // built menu. Where there is a key, the model's spelling is first brought to the menu
          // bar's canonical form.
          if (item.accelerator.empty())
            EXPECT_FALSE(key.has_value());
          else
            EXPECT_EQ(key, MenuBar::canonical(item.accelerator));
        }
      };
  for (const auto& menu : MainMenu::buildMainMenu("TAMBRELIX")) walk(menu.title, menu.items);
}

TEST_F(ApplicationWindow, MenuItemsSendThePageTheirEvents) {
  struct Case {
    const char* menu;
    const char* title;
    const char* key;  // pressed when set, else the item is chosen
    const char* event;
    nlohmann::json payload;
  };
  const Case cases[] = {
      {"TAMBRELIX", "Settings…", "<Control>comma", "openSettings", nlohmann::json::object()},
      {"Edit", "Undo", "<Control>z", "menuUndo", nlohmann::json::object()},
      {"Edit", "Redo", "<Control><Shift>z", "menuRedo", nlohmann::json::object()},
      {"View", "Show/Hide Sidebar", "<Control><Super>s", "menuClickButton", {{"id", "sidebarToggleBtn"}}},
      {"View", "Show/Hide Sound List", "<Control><Super>l", "menuClickButton", {{"id", "listToggleBtn"}}},
      {"Help", "Keyboard Shortcuts", nullptr, "showShortcuts", nlohmann::json::object()},
      {"Playback", "Play/Pause", nullptr, "menuClickButton", {{"id", "playBtn"}}},
      {"Playback", "Stop", nullptr, "menuClickButton", {{"id", "stopBtn"}}},
      {"Playback", "Previous", nullptr, "menuClickButton", {{"id", "prevBtn"}}},
      {"Playback", "Next", nullptr, "menuClickButton", {{"id", "nextBtn"}}},
      {"Playback", "Loop", nullptr, "menuClickButton", {{"id", "loopBtn"}}},
      {"Playback", "Loop Cycles", nullptr, "menuClickButton", {{"id", "vampBtn"}}},
      {"Playback", "Reverse", nullptr, "menuClickButton", {{"id", "reverseBtn"}}},
      {"Playback", "Shuffle", nullptr, "menuClickButton", {{"id", "shuffleBtn"}}},
      {"Playback", "Soundstack", nullptr, "menuClickButton", {{"id", "mixBtn"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Taken before the action, so an equal event sent earlier cannot pass for this one. With 7
    // events in the list, just those from index 7 on count. Several cases share the name
    // menuClickButton and differ in the id alone.
    size_t before = shell->events().size();
    if (c.key)
      EXPECT_TRUE(shell->menu().pressAccelerator(c.key));
    else
      EXPECT_TRUE(shell->menu().choose(c.menu, c.title));
    EXPECT_TRUE(shell->pageGot(c.event, c.payload, before));
  }
  // The theme items live in a submenu of View.
  for (auto [title, theme] : {std::pair{"Booth", "deep"}, {"Studio", "dark"}, {"Daylight", "light"}}) {
    size_t before = shell->events().size();
    // The item is looked up under the name of the top menu although it sits in a submenu. Its
    // title and the theme it sends differ: "Booth" must send "deep".
    EXPECT_TRUE(shell->menu().choose("View", title)) << title;
    EXPECT_TRUE(shell->pageGot("menuSetTheme", {{"theme", theme}}, before)) << title;
  }
}

TEST_F(ApplicationWindow, ThemeCheckMarkFollowsTheThemeThePageApplied) {
  // Refreshes the menu first, so that the state read is the current one. A missing or disabled
  // item also gives false, not just an unchecked one.
  auto checked = [](const char* title) {
    shell->menu().refresh();
    auto state = shell->menu().stateOf("View", title);
    return state && state->enabled && state->checked;
  };
  // Stands in for the page's own report. The checks follow without running the loop, so the post
  // must have taken effect by the time it returns.
  ApplicationStart::bridge(*shell->app).notifications().post(BridgeNotifications::themeApplied, {{"theme", "light"}});
  EXPECT_TRUE(checked("Daylight"));
  EXPECT_FALSE(checked("Studio"));
  ApplicationStart::bridge(*shell->app).notifications().post(BridgeNotifications::themeApplied, {{"theme", "deep"}});
  EXPECT_TRUE(checked("Booth"));
  EXPECT_FALSE(checked("Daylight"));
}

TEST_F(ApplicationWindow, MenuItemsReachTheSessionLinksAndConfirmations) {
  EXPECT_TRUE(shell->menu().pressAccelerator("<Control>n"));
  EXPECT_TRUE(shell->menu().pressAccelerator("<Control>o"));
  EXPECT_TRUE(shell->menu().pressAccelerator("<Control>s"));
  // No wait before these counts: the fakes must have been called by the time each key press
  // returns.
  EXPECT_EQ(shell->sessionCalls["new"], 1);
  EXPECT_EQ(shell->sessionCalls["open"], 1);
  EXPECT_EQ(shell->sessionCalls["save"], 1);

  shell->questions.clear();
  shell->answer = 1;  // Cancel
  EXPECT_TRUE(shell->menu().choose("File", "Save Default Session"));
  EXPECT_TRUE(shell->menu().choose("File", "Rebuild Library Index…"));
  // Both items ask, in this order, and with answer 1 the template is left alone. Then answer 0
  // lets the same menu item through.
  EXPECT_EQ(shell->questions, (std::vector<std::string>{"Overwrite Default Session?", "Rebuild Library Index?"}));
  EXPECT_EQ(shell->sessionCalls["template"], 0);
  shell->answer = 0;
  EXPECT_TRUE(shell->menu().choose("File", "Save Default Session"));
  EXPECT_EQ(shell->sessionCalls["template"], 1);

  EXPECT_TRUE(shell->menu().choose("TAMBRELIX", "Check for Updates…"));
  EXPECT_EQ(shell->updateChecks, 1);

  shell->urls.clear();
  EXPECT_TRUE(shell->menu().pressAccelerator("<Control>question"));
  for (const char* title : {"OVRA Audio Website", "Contact Support…", "Report a Problem…"})
    EXPECT_TRUE(shell->menu().choose("Help", title)) << title;
  // The page's own "contact support" sends the same problem report.
  shell->view().evaluateScript("window.webkit.messageHandlers.contactSupport.postMessage([])");
  // The first four links are recorded while the menu is used, but the page's message arrives
  // through the loop. The size is then asserted, because index 4 is read below.
  EXPECT_TRUE(MainQueue::runUntil([] { return shell->urls.size() == 5; }, 10));
  ASSERT_EQ(shell->urls.size(), 5u);
  EXPECT_EQ(shell->urls[4], shell->urls[3]);
  EXPECT_EQ(shell->urls[0], MenuActions::userGuideURL);
  EXPECT_EQ(shell->urls[1], MenuActions::websiteURL);
  // Searching backwards from position 0 can match at the very start alone, so this tests a prefix.
  EXPECT_EQ(shell->urls[2].rfind("mailto:", 0), 0u);
  EXPECT_NE(shell->urls[3].find("TAMBRELIX%20problem%20report"), std::string::npos);
}

TEST_F(ApplicationWindow, OpenRecentListsExistingSessionsAndOpensThem) {
  auto& settings = ApplicationStart::bridge(*shell->app).settingsStore();
  auto kept = shell->folder.write("Kept Set.tambrelix", "{}");
  auto defaultSession = shell->folder.write("Default.tambrelix", "{}");
  auto changed = settings.settings();
  // One path for each case: the first exists but is the Default Session, the second has no file,
  // the third exists and is neither. Only the third is expected in the menu.
  changed.recentSessionPaths = {defaultSession, shell->folder.file("Gone.tambrelix"), kept};
  changed.templateSessionPath = defaultSession;
  // update hands back a value when it fails, so false here means that the settings were stored.
  ASSERT_FALSE(settings.update(changed));
  shell->menu().refresh();
  EXPECT_FALSE(shell->menu().stateOf("File", "Default"));
  EXPECT_FALSE(shell->menu().stateOf("File", "Gone"));
  ASSERT_TRUE(shell->menu().stateOf("File", "Kept Set"));
  EXPECT_TRUE(shell->menu().choose("File", "Kept Set"));
  EXPECT_EQ(shell->loaded.back(), kept);
  EXPECT_TRUE(shell->menu().choose("File", "Clear Menu"));
  EXPECT_TRUE(settings.settings().recentSessionPaths.empty());
  shell->menu().refresh();
  auto none = shell->menu().stateOf("File", "No Recent Sessions");
  ASSERT_TRUE(none);
  // With the list empty a placeholder item stands in its place, present but not to be chosen.
  EXPECT_FALSE(none->enabled);
}

TEST_F(ApplicationWindow, AboutWindowIsBuiltOnceAndItsLinksOpen) {
  EXPECT_TRUE(shell->menu().choose("TAMBRELIX", "About TAMBRELIX"));
  EXPECT_TRUE(AboutWindow::isShown());
  EXPECT_EQ(AboutWindow::title(), "About TAMBRELIX");
  // Chosen again while the window is still shown; the links pressed afterwards must work as after
  // the first time.
  EXPECT_TRUE(shell->menu().choose("TAMBRELIX", "About TAMBRELIX"));
  shell->urls.clear();
  AboutWindow::pressLink("guide");
  AboutWindow::pressLink("website");
  EXPECT_EQ(shell->urls, (std::vector<std::string>{MenuActions::userGuideURL, MenuActions::websiteURL}));
}

TEST_F(ApplicationWindow, QuitWithUnsavedWorkAsksFirst) {
  shell->questions.clear();
  shell->dirty = true;
  shell->answer = 2;  // Cancel keeps the application running
  EXPECT_TRUE(shell->menu().pressAccelerator("<Control>q"));
  // The key press asks before it returns, so this is checked at once. Closing the window goes
  // through the loop, which is why the second question is waited for.
  EXPECT_EQ(shell->questions, std::vector<std::string>{QuitSequence::saveQuestion});
  EXPECT_EQ(shell->loopsEnded, 0);
  // Closing the window is a quit too.
  EXPECT_TRUE(shell->menu().pressAccelerator("<Control>w"));
  EXPECT_TRUE(MainQueue::runUntil([] { return shell->questions.size() == 2; }, 5));
  EXPECT_EQ(shell->loopsEnded, 0);
  EXPECT_TRUE(shell->view().isWindowShown());
  shell->answer = 1;  // Don't Save
  EXPECT_TRUE(shell->menu().pressAccelerator("<Control>q"));
  // The quit ends once the session writer's work has ended, the window going on meanwhile.
  EXPECT_TRUE(MainQueue::runUntil([] { return shell->loopsEnded == 1; }, 10));
  // The suite shares this Shell, so it is left without unsaved work.
  shell->dirty = false;
}

}  // namespace

namespace {

// The application's own session life cycle behind the real menu and the real quit.
class ApplicationSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // What a write killed in an earlier run left beside the page's log.
    ASSERT_FALSE(FileIO::createDirectories(Folders::supportFolder()));
    // Put in place before the application is built, so that the start finds it.
    std::ofstream(leftByAKill()) << "half";
    shell = new Shell(true);
    ASSERT_TRUE(shell->app);
    ASSERT_TRUE(MainQueue::runUntil([] { return shell->view().isUIAlive() && shell->view().isWindowShown(); }, 30));
  }
  static void TearDownTestSuite() {
    delete shell;
    shell = nullptr;
  }
  // Resets the records but not the state: projects, the session's path, the save location and the
  // fixed answers stay as the last test left them. The tests below build on each other in the
  // order they stand.
  void SetUp() override {
    shell->questions.clear();
    shell->prompts->saveQuestions = 0;
    shell->loopsEnded = 0;
  }
  // An edit the session file keeps: a project appears.
  static void edit(const std::string& name) {
    // The store takes a whole list, so the present one is copied, extended and put back. The
    // project's folder is not created; the path is just a name in the temporary folder.
    auto& projects = ApplicationStart::bridge(*shell->app).projectStore();
    auto list = projects.projects();
    list.push_back({name, shell->folder.file(name), std::nullopt});
    projects.replace(list);
  }
  static size_t projectCount() { return ApplicationStart::bridge(*shell->app).projectStore().projects().size(); }
  static bool dirty() { return ApplicationStart::session(*shell->app).isDirty(); }
  static std::string leftByAKill() {
    return Paths::join(Folders::supportFolder(), ".js-errors.log.tmp-0123456789abcdef");
  }
  static Shell* shell;
};
Shell* ApplicationSession::shell = nullptr;

TEST_F(ApplicationSession, TheStartTakesAwayWhatKilledWritesLeft) {
  // Looks at the name itself without following a link. It is waited for, as the clean-up may still
  // be going on when the window shows.
  EXPECT_TRUE(MainQueue::runUntil([] { return !FileIO::existsNoFollow(leftByAKill()); }, 30));
}

TEST_F(ApplicationSession, SaveWritesTheSessionFileAndTheDirtyCheckFollows) {
  EXPECT_FALSE(dirty());
  edit("Drums");
  ASSERT_TRUE(dirty());
  // Asks for the check now instead of waiting for the next regular one. It puts the bullet in the
  // title and leads to the recovery copy.
  ApplicationStart::checkDirty(*shell->app);
  EXPECT_EQ(shell->view().title(), "\u2022 TAMBRELIX — Untitled Session");
  // Written in the background.
  EXPECT_TRUE(MainQueue::runUntil([] { return FileIO::exists(shell->folder.file("recovery.tambrelix")); }, 10));

  // The session has no path yet, so Save has to ask for one; the answer must be in place before
  // the key is pressed.
  shell->prompts->saveLocation = shell->folder.file("Live Set.tambrelix");
  EXPECT_TRUE(shell->menu().pressAccelerator("<Control>s"));
  // Written by the session writer; the window goes on meanwhile.
  EXPECT_TRUE(MainQueue::runUntil([] { return !dirty(); }, 30));
  auto bytes = FileIO::read(*shell->prompts->saveLocation, nullptr);
  ASSERT_TRUE(bytes);
  auto saved = Session::decode(*bytes);
  ASSERT_TRUE(saved);
  // One project exactly, so no earlier test of the suite may have added any.
  ASSERT_EQ(saved->projects.size(), 1u);
  EXPECT_EQ(saved->projects[0].name, "Drums");
  EXPECT_FALSE(dirty());
  ApplicationStart::checkDirty(*shell->app);
  EXPECT_EQ(shell->view().title(), "TAMBRELIX — Live Set");
  EXPECT_TRUE(MainQueue::runUntil([] { return !FileIO::exists(shell->folder.file("recovery.tambrelix")); }, 10));
}

TEST_F(ApplicationSession, NewAndOpenAfterAnEditAskFirst) {
  edit("Bass");
  shell->prompts->answer = SessionPrompts::Answer::cancel;
  EXPECT_TRUE(shell->menu().pressAccelerator("<Control>n"));
  EXPECT_EQ(shell->prompts->saveQuestions, 1);
  EXPECT_TRUE(dirty());
  // A file opened from the desktop asks too; Cancel keeps the work.
  auto other = shell->folder.write("Other.tambrelix", "{}");
  // True says that the path was taken as a session file, not that it was opened: the question
  // inside is answered with Cancel, and the path checked next is still the one from the save test.
  EXPECT_TRUE(ApplicationStart::openFile(*shell->app, other));
  EXPECT_EQ(shell->prompts->saveQuestions, 2);
  EXPECT_EQ(ApplicationStart::session(*shell->app).currentPath(), shell->prompts->saveLocation);

  shell->prompts->answer = SessionPrompts::Answer::dontSave;
  EXPECT_TRUE(shell->menu().pressAccelerator("<Control>n"));
  EXPECT_EQ(shell->prompts->saveQuestions, 3);
  EXPECT_EQ(projectCount(), 0u);
  EXPECT_FALSE(dirty());
  // Nothing unsaved: nothing to ask.
  EXPECT_TRUE(shell->menu().pressAccelerator("<Control>n"));
  // Still 3, as the session was clean when the key was pressed.
  EXPECT_EQ(shell->prompts->saveQuestions, 3);
}

TEST_F(ApplicationSession, SaveDefaultSessionWritesTheTemplateAndLeavesTheOpenSession) {
  edit("Pads");
  // Saving the template must not look like saving the session: the path has to stay as it is here,
  // and the edit above has to remain unsaved.
  const auto before = ApplicationStart::session(*shell->app).currentPath();
  shell->answer = 0;  // Overwrite
  EXPECT_TRUE(shell->menu().choose("File", "Save Default Session"));
  EXPECT_EQ(shell->questions, std::vector<std::string>{"Overwrite Default Session?"});
  const auto templateFile = shell->folder.file("template.tambrelix");
  // Waits for the setting and not for the file. The file is read right after, so it must be
  // complete by the time the setting names it.
  EXPECT_TRUE(MainQueue::runUntil(
      [&] {
        return ApplicationStart::bridge(*shell->app).settingsStore().settings().templateSessionPath == templateFile;
      },
      30));
  auto bytes = FileIO::read(templateFile);
  ASSERT_TRUE(bytes);
  auto saved = Session::decode(*bytes);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->projects.size(), projectCount());
  EXPECT_EQ(ApplicationStart::bridge(*shell->app).settingsStore().settings().templateSessionPath, templateFile);
  EXPECT_EQ(ApplicationStart::session(*shell->app).currentPath(), before);
  EXPECT_TRUE(dirty());
}

TEST_F(ApplicationSession, DirtyCheckTellsThePageOfMissingProjectFolders) {
  auto& projects = ApplicationStart::bridge(*shell->app).projectStore();
  // Kept to be put back at the end, since the store is shared with the tests that follow.
  const auto kept = projects.projects();
  const std::string gone = shell->folder.file("Unplugged/Show");
  const std::string here = shell->folder.file("Here");
  ASSERT_FALSE(FileIO::createDirectories(here));
  // One folder that is gone and one that is there; the page must be told of the first alone.
  projects.replace({{"Show", gone, std::nullopt}, {"Here", here, std::nullopt}});
  const size_t before = shell->events().size();
  // Well past the last check, whichever test made it.
  ApplicationStart::checkDirty(*shell->app, Clock::monotonicSeconds() + 3600);
  EXPECT_TRUE(shell->pageGot("projectsMissing", {{"paths", {gone}}}, before));
  projects.replace(kept);
}

TEST_F(ApplicationSession, AnActivationTellsThePageAndLooksForMissingProjectsAtOnce) {
  auto& projects = ApplicationStart::bridge(*shell->app).projectStore();
  const auto kept = projects.projects();
  // A look just made: the dirty check's throttle would wait, an activation does not.
  ApplicationStart::checkDirty(*shell->app, Clock::monotonicSeconds() + 7200);
  auto& tracker = ApplicationStart::bridge(*shell->app).projectAvailability();
  // Lets the look that was just started end, so that its findings on the old list do not mix with
  // those of the activation.
  MainQueue::runUntil([&] { return !tracker.inFlight(); }, 5);
  const std::string gone = shell->folder.file("Unplugged/Activation");
  projects.replace({{"Activation", gone, std::nullopt}});
  const size_t before = shell->events().size();
  // About one second after the look made at 7200 on the same shifted clock, too soon for the
  // throttled check. The event can therefore come from the activation alone.
  ApplicationStart::applicationActivated(*shell->app, Clock::monotonicSeconds() + 7201);
  EXPECT_TRUE(shell->pageGot("appActivated", nlohmann::json::object(), before));
  EXPECT_TRUE(shell->pageGot("projectsMissing", {{"paths", {gone}}}, before));
  projects.replace(kept);
}

TEST_F(ApplicationSession, AnActivationLooksForUnpluggedAndReturnedLibraryFolders) {
  auto& bridge = ApplicationStart::bridge(*shell->app);
  auto& projects = bridge.projectStore();
  const auto kept = projects.projects();
  // Without projects, the project lists in the events below are empty and can be compared exactly.
  projects.replace({});
  const std::string drive = shell->folder.file("Drive");
  ASSERT_FALSE(FileIO::createDirectories(drive));
  ASSERT_TRUE(bridge.library().addFolder("Drive", drive));
  // Spelled out, because a bare {} inside an nlohmann initializer list does not make an empty
  // array.
  const nlohmann::json none = nlohmann::json::array();

  size_t before = shell->events().size();
  // Renaming the folder stands for unplugging a drive: the library keeps the path while nothing is
  // there. "Drive" is then expected in wentOfflineFolders, and after the rename back in folders.
  std::filesystem::rename(drive, drive + " (away)");
  ApplicationStart::applicationActivated(*shell->app);
  EXPECT_TRUE(shell->pageGot(
      "offlineChanged",
      {{"folders", none}, {"projects", none}, {"wentOfflineFolders", {"Drive"}}, {"wentOfflineProjects", none}},
      before));

  // Counted afresh, so the event of the first activation is left out.
  before = shell->events().size();
  std::filesystem::rename(drive + " (away)", drive);
  ApplicationStart::applicationActivated(*shell->app);
  EXPECT_TRUE(shell->pageGot(
      "offlineChanged",
      {{"folders", {"Drive"}}, {"projects", none}, {"wentOfflineFolders", none}, {"wentOfflineProjects", none}},
      before));
  bridge.library().removeFolder(drive);
  projects.replace(kept);
}

TEST_F(ApplicationSession, PasteIntoAFolderCopiesTheFilesOnTheClipboard) {
  auto& projects = ApplicationStart::bridge(*shell->app).projectStore();
  const auto kept = projects.projects();
  const std::string destination = shell->folder.file("Paste Target");
  ASSERT_FALSE(FileIO::createDirectories(destination));
  projects.replace({{"Paste Target", destination, std::nullopt}});
  const std::string clip = shell->folder.file("Copied Clip.wav");
  AudioFixtures::write(clip, AudioFixtures::constant(1, 441, 0.1f));
  ASSERT_TRUE(FileClipboard::copyFiles({clip}));

  // dump puts the path in quotes and escapes it, so it is a valid script string whatever
  // characters it holds.
  shell->view().evaluateScript("window.webkit.messageHandlers.pasteIntoFolder.postMessage([" +
                               nlohmann::json(destination).dump() + "])");
  EXPECT_TRUE(MainQueue::runUntil([&] { return FileIO::exists(destination + "/Copied Clip.wav"); }, 10));
  projects.replace(kept);
}

TEST_F(ApplicationSession, ShareFileOffersTheApplicationsForTheFileAtThePointer) {
  // XDG_DATA_HOME must be set for this run: a std::string may not be made from a null pointer.
  const std::string applications = std::string(std::getenv("XDG_DATA_HOME")) + "/applications";
  ASSERT_FALSE(FileIO::createDirectories(applications));
  ASSERT_FALSE(FileIO::writeAtomically(applications + "/tambrelix-window-share.desktop",
                                       "[Desktop Entry]\nType=Application\nName=Sharer\nExec=true %f\n"
                                       "MimeType=audio/x-wav;\n"));
  // GIO finds the applications for a type through this cache, so the desktop file alone would not
  // be enough.
  ASSERT_FALSE(FileIO::writeAtomically(applications + "/mimeinfo.cache",
                                       "[MIME Cache]\naudio/x-wav=tambrelix-window-share.desktop;\n"));
  // Gives the loop time to deliver the change in the applications folder before the menu is asked
  // for.
  MainQueue::runFor(0.3);
  const std::string clip = shell->folder.write("Shared Clip.wav", "RIFF");
  ApplicationStart::bridge(*shell->app).allowedRoots().add(shell->folder.path());

  shell->view().evaluateScript("window.webkit.messageHandlers.shareFile.postMessage([" + nlohmann::json(clip).dump() +
                               "])");
  auto* widget = static_cast<GtkWidget*>(shell->view().nativeWidget());
  // GTK lists the menus attached to a widget and gives null when there are none. The list belongs
  // to GTK and is not freed here.
  EXPECT_TRUE(MainQueue::runUntil([&] { return gtk_menu_get_for_attach_widget(widget) != nullptr; }, 10));
  // Closed again so that an open menu does not hold the input during the tests that follow.
  if (GList* menus = gtk_menu_get_for_attach_widget(widget)) gtk_menu_popdown(GTK_MENU(menus->data));
}

TEST_F(ApplicationSession, QuitAndUpdateInstallAskAboutUnsavedWork) {
  edit("Keys");
  ApplicationStart::checkDirty(*shell->app);
  const auto recovery = shell->folder.file("recovery.tambrelix");
  // Asserted, because the checks at the end tell the two ways of quitting apart by whether this
  // file is still there.
  ASSERT_TRUE(MainQueue::runUntil([&] { return FileIO::exists(recovery); }, 10));
  shell->answer = 2;  // Cancel
  EXPECT_TRUE(shell->menu().pressAccelerator("<Control>q"));
  EXPECT_EQ(shell->questions, std::vector<std::string>{QuitSequence::saveQuestion});
  EXPECT_EQ(shell->loopsEnded, 0);

  // The update's restart asks the same question, and Don't Save keeps the recovery file.
  ASSERT_TRUE(shell->services.updates().requestQuit);
  // Called directly, as the updater would call it. The answer is still Cancel, so a second
  // question is asked and the loop goes on.
  shell->services.updates().requestQuit();
  EXPECT_EQ(shell->questions.size(), 2u);
  EXPECT_EQ(shell->loopsEnded, 0);
  shell->answer = 1;  // Don't Save
  shell->services.updates().requestQuit();
  EXPECT_TRUE(MainQueue::runUntil([] { return shell->loopsEnded == 1; }, 10));
  EXPECT_TRUE(FileIO::exists(recovery));

  // The user's own quit without saving removes it.
  EXPECT_TRUE(shell->menu().pressAccelerator("<Control>q"));
  // The count reaches 2 because the first quit left the application running in this test.
  EXPECT_TRUE(MainQueue::runUntil([] { return shell->loopsEnded == 2; }, 10));
  EXPECT_FALSE(FileIO::exists(recovery));
}

// The window opens where and as large as the user left it in the run before.
TEST(ApplicationWindowFrame, AFrameLeftByOneRunOpensTheNext) {
  // Uses no fixture, so it has to bring the toolkit up itself when it runs alone.
  std::string error;
  ASSERT_TRUE(WebViewHost::initializeToolkit(&error)) << error;
  // No smaller than the window may be (460 by 600).
  const WebViewHost::Rect left{50, 60, 500, 640};
  auto matches = [&](const std::optional<WebViewHost::WindowState>& state) {
    return state && state->frame.x == left.x && state->frame.y == left.y && state->frame.width == left.width &&
           state->frame.height == left.height;
  };
  {
    // Ends with this block, so the two applications do not overlap. Each has its own temporary
    // folder; the frame passes from one to the other through the shared defaults file.
    Shell first(true);
    ASSERT_TRUE(first.app);
    ASSERT_TRUE(MainQueue::runUntil([&] { return first.view().isWindowShown(); }, 30));
    first.view().setWindowFrame(left);
    ASSERT_TRUE(MainQueue::runUntil([&] { return matches(first.view().windowState()); }, 10));
    // Kept once the window has been still for a moment.
    ASSERT_TRUE(MainQueue::runUntil(
        [&] {
          // Waits until the frame has reached the file, since the first application ends right
          // after this and the second has to find it there.
          auto kept = MainWindowFrame::load(Folders::defaultsFile());
          return kept && kept->x == left.x && kept->width == left.width;
        },
        10));
  }
  Shell second(true);
  ASSERT_TRUE(second.app);
  ASSERT_TRUE(MainQueue::runUntil([&] { return second.view().isWindowShown(); }, 30));
  // Waited for, because the window may reach its kept place and size some time after it is first
  // shown.
  EXPECT_TRUE(MainQueue::runUntil([&] { return matches(second.view().windowState()); }, 10));
}

}  // namespace
