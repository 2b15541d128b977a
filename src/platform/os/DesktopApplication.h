#pragma once
// The desktop application's toolkit loop and main window (GTK). Kept behind plain functions
// so the system's code never includes toolkit headers.
#include <string>

namespace DesktopApplication {

// Initialises the toolkit; false (with a reason) when no display can be opened.
bool initialize(std::string* error);
// Shows the main window (width x height points) with the given title.
void showMainWindow(const std::string& title, int width, int height);
// Runs the toolkit loop (which also serves the main queue) until the last window closes.
void run();
// A modal notice with one button, shown when the application cannot start; false (nothing
// shown) when no display can be opened.
bool showNotice(const std::string& message, const std::string& detail);
// Ends the toolkit loop started by run(); nothing when none runs.
void quit();

}  // namespace DesktopApplication
