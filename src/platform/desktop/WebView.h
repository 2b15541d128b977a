#pragma once
// The one operation the system needs of the embedded web view: evaluate a script on the main
// thread, its result and error ignored. The shell's WebKit view and test doubles implement it.
#include <string>

class WebView {
 public:
  virtual ~WebView() = default;
  // Main thread only.
  virtual void evaluateScript(const std::string& script) = 0;
};
