#pragma once
// The one operation the system needs of the embedded web view: evaluate a script on the main
// thread, its result and error ignored. The shell's WebKit view and test doubles implement it.
#include <string>

class WebView {
 public:
  virtual ~WebView() = default;
  // Main thread only.
  virtual void evaluateScript(const std::string& script) = 0;
  // Main thread only. The page has finished loading, so its event hook is there to hear events; a
  // view that loads no page of its own is always ready.
  virtual bool isPageLoaded() const { return true; }
};
