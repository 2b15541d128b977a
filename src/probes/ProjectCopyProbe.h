#pragma once
// "--project-copy-probe <abs wav> [--pitch ct] [--fx] [--legacy]": a sound copied into a fresh
// folder the way it goes into a project, compared byte for byte with its source and, with
// "--legacy", with the render-and-bake path that copies once went through.
#include <cstdint>
#include <string>
#include <vector>

namespace ProjectCopyProbe {

// 0 when the copy is byte-identical to the source, 1 when not or on failure, 2 for a usage error.
int32_t run(const std::vector<std::string>& arguments);

}  // namespace ProjectCopyProbe
