#pragma once
// "--virtual-sync-probe": the application's library folder counts before and after the saved
// soundstacks' virtual folder is emptied, with the bridge built as at launch in between.
#include <nlohmann/json.hpp>
#include <string>

namespace VirtualSyncProbe {
int run();
// "tree keys: [...] stacks: n" of a soundstack tree; n is -1 unless "stacks" is a list of objects.
std::string treeLine(const nlohmann::json& tree);
}  // namespace VirtualSyncProbe
