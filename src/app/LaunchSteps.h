#pragma once
// The launch's small steps once the window exists: the window title, telling the page about an
// update since the last run, and handing the start-up notices to the page's notice queue.
#include "platform/queues/Clock.h"
#include "platform/web/WebViewHost.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class AppNotices;
class SettingsStore;

namespace LaunchSteps {

// "TAMBRELIX — Default Session", "TAMBRELIX — <session name>" or "TAMBRELIX — Untitled Session".
std::string windowTitle(bool defaultSessionMode, const std::optional<std::string>& sessionPath);

// The title as the window's own title label draws it: the product word stands out and its last
// four letters take the brand colour; the rest is in the secondary colour.
using TitleTone = WebViewHost::TitleTone;
using TitleRun = WebViewHost::TitleRun;
std::vector<TitleRun> titleRuns(const std::string& title);

// Stores the running build's stamp when it differs from the last seen one; after an update from
// an earlier build (not on the first run) announce(current, previous) runs.
void checkWhatsNew(SettingsStore& settings, const std::string& currentStamp,
                   const std::function<void(const std::string& current, const std::string& previous)>& announce);

// The settings store's pending notice first, then the bridge's; both sources are emptied.
void showStartupNotices(SettingsStore& settings, std::vector<std::string>& bridgeNotices, AppNotices& notices);

// Files dropped on the window from outside that the page may then use: regular files with an
// audio extension (in any case). Folders are left to the page's own folder handling.
std::vector<std::string> droppedFilesToAllow(const std::vector<std::string>& paths,
                                             const std::function<bool(const std::string&)>& isRegularFile);

// An update check on activation: the setting on and more than 900 seconds since the last one.
bool updateCheckDue(bool autoUpdateCheck, Clock::Date now, Clock::Date lastCheck);

// Only session files are opened ("name.tambrelix", exactly in lower case).
bool isSessionFile(const std::string& path);

}  // namespace LaunchSteps
