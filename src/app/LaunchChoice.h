#pragma once
// What the launch makes of the session: the question about work a crash left in the recovery
// file, and which start-up choice applies without asking (none: the picker asks).
#include "sessions/StartupChoice.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace LaunchChoice {

using Exists = std::function<bool(const std::string&)>;

inline constexpr const char* restoreQuestion = "Restore unsaved work?";

// " (from 5 min ago)" and the like from the recovery file's age; empty when the age is unknown.
std::string recoveryAgeSuffix(const std::optional<double>& modifiedSeconds, double nowSeconds);
std::string restoreInformative(const std::string& ageSuffix);

// A file handed over at launch first, then the startupBehavior setting ("new", "default",
// "recent": the first recent file that exists); none when the picker decides.
std::optional<StartupChoice> choice(const std::optional<std::string>& pendingOpen, const std::string& startupBehavior,
                                    const std::vector<std::string>& recentPaths, const Exists& fileExists);

// The picker's Default Session: the setting, else the standard file, when it exists as a file;
// else the setting as it is.
std::optional<std::string> pickerDefaultPath(const std::optional<std::string>& templateSetting,
                                             const std::string& templateFile, const Exists& fileExists);

}  // namespace LaunchChoice
