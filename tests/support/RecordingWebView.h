#pragma once
// Test double of the web view: records every evaluated script in order.
#include "platform/desktop/WebView.h"

#include <mutex>
#include <string>
#include <vector>

class RecordingWebView : public WebView {
 public:
  void evaluateScript(const std::string& script) override {
    std::lock_guard lock(mutex_);
    scripts_.push_back(script);
  }
  std::vector<std::string> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> scripts_;
};
