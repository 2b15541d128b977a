#pragma once
// "--scan-test <folder>": times the two scan phases on a throw-away database.
// "--scan-add <folder>": adds a folder to the application's library and fills its details.
#include <string>

namespace ScanProbe {
int scanTest(const std::string& folder);
int scanAdd(const std::string& folder);
}  // namespace ScanProbe
