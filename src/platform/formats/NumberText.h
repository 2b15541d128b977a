#pragma once
// The shortest text that reads back as the same double ("0.1", "1e+300", "5").
#include <string>

namespace NumberText {
std::string shortest(double value);
}
