#pragma once
// "Check for Updates…" from the menu: the check, then "You're up to date" or the offer to install
// it, and the install's stage texts in a small window of their own.
#include "shell/UpdateManager.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace UpdateCheckFlow {

using Text = std::function<void(const std::string&)>;

struct Hooks {
  // Starts the check; the completion gets, on the main queue, the offer found or none, and why
  // the check learned nothing when it failed.
  using Answer =
      std::function<void(const std::optional<UpdateManager::Info>& offer, const std::optional<std::string>& failure)>;
  std::function<void(Answer)> check;
  // A question brought to the front: the index of the button chosen, -1 when closed without one.
  std::function<int(const std::string& message, const std::string& informative,
                    const std::vector<std::string>& buttons)>
      ask;
  // Opens the progress window showing text; what it returns replaces that text.
  std::function<Text(const std::string& text)> showProgress;
  // Installs the offer: each stage text to progress, the failure text to failed.
  std::function<void(Text progress, Text failed)> install;
  std::string marketingVersion;
  std::string buildStamp;
};

void run(const Hooks& hooks);

std::string upToDateInformative(const std::string& marketingVersion, const std::string& buildStamp);

inline constexpr const char* upToDate = "You're up to date";
inline constexpr const char* checkFailed = "Couldn't check for updates";
inline constexpr const char* updateAvailable = "Update available";
inline constexpr const char* installInformative = "TAMBRELIX downloads the update, verifies it and restarts.";
inline constexpr const char* installButton = "Install & Restart";
inline constexpr const char* laterButton = "Later";
inline constexpr const char* progressStart = "Starting\u2026";

}  // namespace UpdateCheckFlow
