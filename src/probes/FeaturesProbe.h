#pragma once
// "--features": prints the release feature flags the page receives.
#include <string>
#include <vector>

namespace FeaturesProbe {
int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all);
}
