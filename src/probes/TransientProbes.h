#pragma once
// "--transient-map-all <file>", "--transient-map <file> <from> <to>" and
// "--transient-probe <file> <seconds>": what the onset finder sees in a file.
#include <string>
#include <vector>

namespace TransientMapAllProbe {
int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all);
}
namespace TransientMapProbe {
int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all);
}
namespace TransientProbe {
int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all);
}
