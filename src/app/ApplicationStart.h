#pragma once
// Starts the desktop application when no probe option matched: the settings, the allowed roots,
// the bridge, and the main window with the page's web view.
#include <memory>
#include <string>
#include <vector>

class WebViewHost;

namespace ApplicationStart {

struct Application;

// Builds everything and starts loading the page; needs the toolkit initialised. None (with a
// reason) when the page cannot be found.
std::shared_ptr<Application> build(std::string* error);
WebViewHost& webView(Application& application);

// Runs the application until it quits; returns the process status.
int run(const std::vector<std::string>& arguments);

}  // namespace ApplicationStart
