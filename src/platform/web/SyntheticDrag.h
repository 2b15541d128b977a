#pragma once
// Real drags on the X display through its test extension (XTest): the display server itself
// presses, moves and releases the pointer, so the toolkit and the web view handle the drag as
// they handle a user's. For the drop-guard test, which needs the web view's own drop handling.
#include <optional>
#include <string>
#include <vector>

class WebViewHost;

namespace SyntheticDrag {

// None when real drags can be made; otherwise why not (not an X display, no XTest).
std::optional<std::string> unavailableReason();

// Drags files out of the view onto the point (x, y) of the same view (origin top left), the view
// being the drag's source as when the page drags its own list row. The view's window must be
// shown. Runs the main queue while the drag goes on. False, with a reason, when it could not run.
bool dragOwnFiles(WebViewHost& view, const std::vector<std::string>& paths, double x, double y,
                  std::string* error = nullptr);

}  // namespace SyntheticDrag
