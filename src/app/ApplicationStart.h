#pragma once
// Starts the desktop application when no probe option matched.
#include <string>
#include <vector>

namespace ApplicationStart {

// Runs the application until it quits; returns the process status.
int run(const std::vector<std::string>& arguments);

}  // namespace ApplicationStart
