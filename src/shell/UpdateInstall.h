#pragma once
// Installing an offered build: download, signature check before anything is unpacked, careful
// unpacking into a private folder beside the installed one, the package's own version checks,
// a swap in one step, and a relaunch that is watched. Each failure ends in one text for the
// user and leaves the installed application as it was.
#include "shell/UpdateManager.h"

#include <functional>
#include <optional>
#include <string>

namespace UpdateInstall {

struct Plan {
  UpdateManager::Info offer;
  UpdateManager::Configuration configuration;
  int32_t runningPid = 0;
};

// The failure text, or none when the new version runs and this one should quit.
// progress gets the stage texts ("Downloading…", "Verifying…", "Installing…", "Restarting…").
std::optional<std::string> run(const Plan& plan, const std::function<void(const std::string&)>& progress);

// The package's own record ("package.json" in its top folder) against the offer and the running
// build: none when it may be installed, else the rejection text. Pure.
std::optional<std::string> verifyPackageVersion(const std::optional<std::string>& packageRecord,
                                                const std::string& identifier, const std::string& advertisedStamp,
                                                const std::string& installedStamp,
                                                std::optional<double> installedBuildTime);

inline constexpr const char* packageFolderName = "TAMBRELIX.app";

}  // namespace UpdateInstall
