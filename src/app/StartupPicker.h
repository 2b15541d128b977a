#pragma once
// The start-up picker as the launch uses it: its content from the recent list, the Default
// Session and the build, shown in the picker window, and the window's result as a start-up choice.
#include "platform/queues/Clock.h"
#include "platform/ui/StartupPickerWindow.h"
#include "sessions/StartupChoice.h"
#include "sessions/StartupPickerRules.h"
#include "shell/UpdateManager.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace StartupPicker {

struct Arguments {
  std::vector<std::string> recentPaths;
  std::optional<std::string> defaultPath;
  std::string theme;
  int recentLimit = 10;
  bool recentCollapsed = true;
  std::string buildStamp;
};

using Modified = std::function<std::optional<Clock::Date>(const std::string&)>;

StartupPickerWindow::Content content(const Arguments& arguments, const StartupPickerRules::Exists& exists,
                                     const Modified& modified, Clock::Date now);

struct Outcome {
  enum class Kind { chosen, quit, noDisplay };
  Kind kind = Kind::noDisplay;
  StartupChoice choice;
};

inline constexpr const char* installQuestion = "Install update?";
inline constexpr const char* installInformative = "TAMBRELIX downloads the update, verifies it and restarts.";

// The update service as the picker window sees it: the offer known, the offers found while the
// window is open (heard beside the page, which keeps hearing of them once it closes), the install.
class UpdateOffers final : public StartupPickerWindow::Updates {
 public:
  explicit UpdateOffers(UpdateManager& manager) : manager_(manager) {}

  bool available() const override { return manager_.available.has_value(); }
  void setOnAvailable(std::function<void()> handler) override;
  void install(std::function<void(const std::string&)> progress,
               std::function<void(const std::string&)> failed) override {
    manager_.install(std::move(progress), std::move(failed));
  }

 private:
  UpdateManager& manager_;
  Observers<const UpdateManager::Info&>::Token hearing_;
};

// The shell's services for the window: the update offer and its install (asked about first), and
// the activation that brings the window to the front and asks for attention when it stays behind.
StartupPickerWindow::Hooks shellHooks(StartupPickerWindow::Updates& updates);

// Shows the window on the real file system; the hooks' filter is filled in here.
Outcome present(const Arguments& arguments, StartupPickerWindow::Hooks hooks);

}  // namespace StartupPicker
