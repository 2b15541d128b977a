#pragma once
// "--key-probe <file>": the key of a whole file as the library shows it.
#include <string>
#include <vector>

namespace KeyProbe {
int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all);
}
