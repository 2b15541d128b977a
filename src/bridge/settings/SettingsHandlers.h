#pragma once
// The settings, output device and application messages: everything the page asks of the native
// side that belongs to no library, audition, export, composition, project or online handler.
// All answer on the main thread.
#include <string>

class NativeBridge;
struct BridgeCalls;

namespace SettingsHandlers {

void install(NativeBridge& bridge);

// The release-notes page opened by "openReleaseNotes".
inline constexpr const char* releaseNotesURL = "https://www.quendral.com/releases.html#tambrelix";
// The script-error log keeps at most this many characters.
inline constexpr size_t jsErrorLogLimit = 65536;

// The page's script-error log: the calls' own file, else "js-errors.log" in the support folder.
std::string jsErrorLogPath(const BridgeCalls& calls);

// The log with one error line appended and cut from the front to the limit. The page's text is
// kept to its first 500 characters and its line breaks become spaces, so one error is one line.
std::string appendJsErrorLine(const std::string& log, const std::string& dateText, const std::string& buildStamp,
                              const std::string& errorText);

}  // namespace SettingsHandlers
