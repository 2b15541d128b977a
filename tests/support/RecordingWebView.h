#pragma once
// Test double of the web view: records every evaluated script in order; its page counts as
// loaded unless a test says otherwise.
#include "platform/desktop/WebView.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class RecordingWebView : public WebView {
 public:
  void evaluateScript(const std::string& script) override {
    std::lock_guard lock(mutex_);
    scripts_.push_back(script);
  }
  bool isPageLoaded() const override { return pageLoaded; }
  std::vector<std::string> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }

  std::atomic<bool> pageLoaded{true};

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> scripts_;
};
