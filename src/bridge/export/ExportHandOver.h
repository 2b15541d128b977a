#pragma once
// The one way a finished export reaches the user: the desktop clipboard when the page asked for
// it, otherwise a file drag out of the page, which starts only while the pointer's first button
// is still held (a drag begun after the release would grab the pointer with nothing to drop).
// A file handed out is recorded in the render cache, so that prerender clean-up never deletes
// it. Main thread, except the pure rules.
#include <exception>
#include <string>

class NativeBridge;

namespace ExportHandOver {

enum class Action { none, clipboard, drag };

// A render that took this long or longer is not dragged: the user has let go or moved on. The
// page gets the file's name and can ask again, which then finds the file in the cache.
inline constexpr double dragWindowSeconds = 0.6;

// What a hand-over does at this moment.
Action decide(bool toClipboard, bool primaryButtonHeld, bool hasWebView);
// What a render that started at startedAt and ended at now does with its file: the clipboard
// whenever asked for, a drag only within the drag window.
Action afterRender(bool toClipboard, double startedAt, double now, bool primaryButtonHeld, bool hasWebView);

// The reply text of a failed export: "Export stopped — " and the verifier's message when the
// finished file failed its check, else "Export failed: " and the error's text.
std::string exportFailureText(std::exception_ptr error);

// Records the file as handed out (the render cache keeps it for the life of the process).
void markHandedOut(NativeBridge& bridge, const std::string& file);

// Gives a finished file to the user as decide() says; returns what was done (none also when the
// desktop refused the drag or the clipboard).
Action handOver(NativeBridge& bridge, const std::string& file, bool toClipboard);
// The same for a render that started at startedAt (the bridge's monotonic clock).
Action handOverAfterRender(NativeBridge& bridge, const std::string& file, bool toClipboard, double startedAt);

}  // namespace ExportHandOver
