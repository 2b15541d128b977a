#pragma once
// The update service as the start-up picker sees it: whether an offer is known, the handler for
// one found while the picker is open, and the install. The launch's own handler (the page's
// "updateAvailable") keeps working beside the picker's and is all that is left once it closes.
#include "platform/ui/StartupPickerWindow.h"
#include "shell/UpdateManager.h"

#include <functional>
#include <string>

class PickerUpdates : public StartupPickerWindow::Updates {
 public:
  explicit PickerUpdates(UpdateManager& manager) : manager_(manager) {}

  bool available() const override;
  void setOnAvailable(std::function<void()> handler) override;
  void install(std::function<void(const std::string&)> progress,
               std::function<void(const std::string&)> failed) override;

 private:
  UpdateManager& manager_;
  std::function<void(const UpdateManager::Info&)> launchHandler_;
  bool pickerHandlerSet_ = false;
};
