#pragma once
// "--key-listen-live [seconds] [system]": runs the live key and note listener and prints what
// it hears.
#include <string>
#include <vector>

namespace KeyListenLiveProbe {
int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all);
}
