#pragma once
// Every name the page may call, in registration order. Each is registered with the web view as
// its own handler; a name outside this list never reaches the bridge.
#include <string>
#include <vector>

namespace MessageNames {

const std::vector<std::string>& all();
// Exact, case-sensitive membership.
bool isKnown(const std::string& name);

}  // namespace MessageNames
