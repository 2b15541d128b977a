/*
 * Puts the picker's update handler in front of the launch's on the same manager, and restores the
 * launch's when the picker clears its own.
 */
#include "app/PickerUpdates.h"

bool PickerUpdates::available() const { return manager_.available.has_value(); }

void PickerUpdates::setOnAvailable(std::function<void()> handler) {
  // Saved only while no picker handler is set; otherwise a second call would store the picker's
  // own wrapper as the launch handler. Clearing when none was set puts the same handler back.
  if (!pickerHandlerSet_) launchHandler_ = manager_.onAvailable;
  if (!handler) {
    manager_.onAvailable = std::move(launchHandler_);
    launchHandler_ = nullptr;
    pickerHandlerSet_ = false;
    return;
  }
  pickerHandlerSet_ = true;
  manager_.onAvailable = [picker = std::move(handler), launch = launchHandler_](const UpdateManager::Info& info) {
    picker();
    if (launch) launch(info);
  };
}

void PickerUpdates::install(std::function<void(const std::string&)> progress,
                            std::function<void(const std::string&)> failed) {
  manager_.install(std::move(progress), std::move(failed));
}
