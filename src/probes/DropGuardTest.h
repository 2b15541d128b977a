#pragma once
// "--drop-guard-test": proves that drags onto the web view never make it leave the application's
// page. Three stages: the pure navigation, drag-route and quit tables; the real web view driven
// offscreen with a test page; and the project drop proof. One line per check; the verdict line
// and the exit status follow from the number of failed checks.
#include <cstdint>
#include <optional>
#include <string>

namespace DropGuardTest {

extern int64_t failures;

int run();

void check(const std::string& text, bool ok, const std::string& detail = "");
void pureTables();
void headlessWebView();
void projectDropIsTheDraggedFile();

// The test page, with the guard script (when given) between the event hook and the row listeners.
std::string pageHTML(const std::optional<std::string>& guardJS);
// The guard script between the page's "// <<DND-GUARD" and "// DND-GUARD>>" lines.
std::optional<std::string> dndGuardJS();
std::optional<std::string> guardBetweenMarkers(const std::string& pageText);
// Mono 32-bit float WAV of a 220 Hz sine at amplitude 0.5. Throws on failure.
void writeSine(const std::string& path, double sampleRate, double seconds);

}  // namespace DropGuardTest
