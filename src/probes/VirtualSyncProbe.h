#pragma once
// "--virtual-sync-probe": the application's library folder counts before and after the saved
// soundstacks' virtual folder is emptied, with the bridge built as at launch in between.
#include <nlohmann/json.hpp>

#include <string>

class BridgeServiceSet;

namespace VirtualSyncProbe {
// applicationServices: the root's, whose library is the one on the standard file.
int run(BridgeServiceSet& applicationServices);
// "tree keys: [...] stacks: n" of a soundstack tree; n is -1 unless "stacks" is a list of objects.
std::string treeLine(const nlohmann::json& tree);
}  // namespace VirtualSyncProbe
