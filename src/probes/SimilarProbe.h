#pragma once
// "--similar-probe <file> …": each file's three nearest neighbours among the others.
#include <string>
#include <vector>

namespace SimilarProbe {
int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all);
// Upper median and maximum of timings in ms (the summary line's figures); zeros when empty.
std::pair<double, double> medianAndMaximum(std::vector<double> timings);
}  // namespace SimilarProbe
