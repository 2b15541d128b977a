// Start-up to a shown main window with the application's page loaded, beside the same web view
// stack showing an empty page (the toolkit and WebKit's own floor), measured in the same run.
// Goal: 1.5 s. Run under a display (xvfb-run -a works).
#include "app/ApplicationStart.h"
#include "platform/os/Clock.h"
#include "platform/os/MainQueue.h"
#include "platform/web/WebViewHost.h"

#include <cstdio>

int main() {
  MainQueue::adoptCurrentThread();
  const double start = Clock::monotonicSeconds();
  std::string error;
  if (!WebViewHost::initializeToolkit(&error)) {
    std::printf("no display: %s\n", error.c_str());
    return 1;
  }
  auto app = ApplicationStart::build(&error);
  if (!app) {
    std::printf("cannot start: %s\n", error.c_str());
    return 1;
  }
  auto& view = ApplicationStart::webView(*app);
  bool ready = MainQueue::runUntil([&] { return view.isUIAlive() && view.isWindowShown(); }, 30);
  const double application = Clock::monotonicSeconds() - start;

  const double referenceStart = Clock::monotonicSeconds();
  WebViewHost::Options options;
  options.pageFile = "/nonexistent";
  options.allowNavigation = [](const std::optional<std::string>&) { return true; };
  WebViewHost reference(options);
  reference.loadURL("about:blank");
  bool referenceReady = MainQueue::runUntil([&] { return reference.isUIAlive() && reference.isWindowShown(); }, 30);
  const double bare = Clock::monotonicSeconds() - referenceStart;

  std::printf("start-up to a shown window with the page loaded: %.3f s%s (goal 1.5 s)\n", application,
              ready ? "" : " (did not finish)");
  std::printf("reference, a second web view window showing about:blank: %.3f s%s\n", bare,
              referenceReady ? "" : " (did not finish)");
  return ready ? 0 : 1;
}
