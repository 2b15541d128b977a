#pragma once
// The About window: name, version and build, a line on what the application is, and links to the
// maker's website and the user guide. Built on first use and kept; main thread only.
#include <functional>
#include <string>

namespace AboutWindow {

struct Content {
  std::string version;  // "Version 1.0  ·  build 123"
  std::string websiteURL;
  std::string userGuideURL;
  std::function<bool(const std::string& url)> openURL;
};

// Shows the window, building it the first time; later calls bring the same window forward.
void show(const Content& content);
// Whether the window exists and is shown, and its title (for tests).
bool isShown();
std::string title();
// Presses one of the two links as a click would ("website" or "guide").
void pressLink(const std::string& which);

}  // namespace AboutWindow
