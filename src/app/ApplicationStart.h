#pragma once
// Starts the desktop application when no probe option matched: the settings, the allowed roots,
// the bridge, the main window with the page's web view and its menus, and the quit sequence.
#include "app/QuitSequence.h"
#include "app/SessionHooks.h"
#include "platform/queues/Clock.h"
#include "sessions/SessionLifecycle.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ApplicationServices;
class MenuBar;
class NativeBridge;
class StartupPickerWindow;
class WebViewHost;

namespace ApplicationStart {

struct Application;

struct LaunchOptions {
  ApplicationServices* services = nullptr;         // none: the process's own
  std::optional<std::string> pageFile;             // none: the application's own page
  SessionHooks session;                            // hooks left unset come from the application's session life cycle
  std::shared_ptr<SessionPrompts> sessionPrompts;  // none: the desktop's dialogs
  std::optional<SessionLifecycle::Places> sessionPlaces;  // none: the support folder's files
  QuitSequence::Ask ask;                                  // none: a dialog over the main window
  std::function<bool(const std::string& url)> openURL;    // none: the default browser or mail program
  std::function<void()> endLoop;                          // none: the toolkit loop ends
  // Session files handed over before the window existed: build opens them once it exists,
  // launch takes the first as the start-up choice.
  std::vector<std::string> openFiles;
  std::function<void()> checkForUpdates;  // the menu's "Check for Updates…"; none: the check and its alerts
  // The MIDI listener and the update check of the real application; tests and benchmarks leave
  // them off, so no device is opened and no request leaves the machine.
  bool startShellServices = false;
  // Tests drive the start-up picker from here once it shows.
  std::function<void(StartupPickerWindow&)> pickerShown;
};

// The smallest main window, in points; the page's width changes keep to it too.
inline constexpr int minimumWindowWidth = 460;
inline constexpr int minimumWindowHeight = 600;

// Builds everything and starts loading the page, with the workspace as loaded for the session;
// needs the toolkit initialised. None (with a reason) when the page cannot be found.
std::shared_ptr<Application> build(std::string* error);
std::shared_ptr<Application> build(LaunchOptions options, std::string* error);
// The launch of the real application: the recovery question and the start-up choice (the first
// of options.openFiles, the setting or the picker) before any window exists, then the window and
// the page. None with an empty error when the user quit at the picker.
std::shared_ptr<Application> launch(LaunchOptions options, std::string* error);
WebViewHost& webView(Application& application);
MenuBar& menuBar(Application& application);
NativeBridge& bridge(Application& application);

// The session life cycle the application owns.
SessionLifecycle& session(Application& application);
// One tick of the 3 s dirty check: the edited mark, the recovery snapshot, and the page told of
// project folders that went missing or came back (at most every few seconds from now).
void checkDirty(Application& application, double now = Clock::monotonicSeconds());
// The window became active: "appActivated" to the page, a look for missing project folders that
// waits for no throttle, a re-check of unplugged library and project folders and, in the real
// application, an update check when one is due and any offer known announced.
void applicationActivated(Application& application, double now = Clock::monotonicSeconds());

// The title after a change of the session context.
void refreshWindowTitle(Application& application);
// A session file opened from outside; false when it is not one.
bool openFile(Application& application, const std::string& path);
// Quits unless there is unsaved work to ask about; the answer may come later.
void requestQuit(Application& application);

// The arguments that name session files to open (not options, not the program).
std::vector<std::string> filesToOpen(const std::vector<std::string>& arguments);

// Runs the application until it quits; returns the process status.
int run(const std::vector<std::string>& arguments);

}  // namespace ApplicationStart
