#pragma once
// Rules of the application's own window handling that the shell applies at activation.
namespace AppDelegate {

// A window that is hidden or minimised (also when it reports itself visible) is restored.
constexpr bool mainWindowNeedsRestore(bool isVisible, bool isMiniaturized) { return !isVisible || isMiniaturized; }

}  // namespace AppDelegate
