#pragma once
// Starts a program in a session of its own with extra environment variables, and watches it
// briefly: a start that fails, or a program that ends at once, is reported.
#include "platform/files/Failure.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace DetachedLaunch {

// None when the program started and still ran (or had ended with status 0) after
// watchSeconds; otherwise why not.
Failure start(const std::string& path, const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& extraEnvironment, double watchSeconds);

}  // namespace DetachedLaunch
