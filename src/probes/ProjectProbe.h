#pragma once
// "--project-probe <wav> [--root <folder>] [--keep]": the project store, the folder scanner, the
// Trash, export naming and the export render cache on a throw-away folder tree and database.
#include <cstdint>
#include <string>
#include <vector>

class BridgeServiceSet;

namespace ProjectProbe {

// applicationServices: the root's; the bridge takes them with the probe's own database.
int32_t run(const std::vector<std::string>& arguments, BridgeServiceSet& applicationServices);

}  // namespace ProjectProbe
