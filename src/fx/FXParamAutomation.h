#pragma once
// What the page may automate: for each loaded unit of a chain, its writable parameters with a
// range. Stateless; any thread but the render thread.
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "fx/FXChainSettings.h"
#include "platform/plugins/PluginInstance.h"

namespace FXParamAutomation {

// One object per unit, in unit order: "slot" (the unit's index), "identifier" and
// "displayName" (from the slot at that index, else the unit's own code and name, "Plugin"
// when it has none) and "params", each with "address", "name", "min", "max", "unit" and
// "value" (the current value normalised to 0 ... 1 of the range).
nlohmann::ordered_json describe(const std::vector<std::shared_ptr<PluginInstance>>& units,
                                const std::vector<FXSlotSetting>& slots);

}  // namespace FXParamAutomation
