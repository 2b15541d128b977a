#include "fx/FXParamAutomation.h"

namespace FXParamAutomation {

nlohmann::ordered_json describe(const std::vector<std::shared_ptr<PluginInstance>>& units,
                                const std::vector<FXSlotSetting>& slots) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (size_t i = 0; i < units.size(); ++i) {
    const auto& unit = units[i];
    if (!unit) continue;
    nlohmann::ordered_json entry;
    entry["slot"] = i;
    if (i < slots.size()) {
      entry["identifier"] = slots[i].identifier;
      entry["displayName"] = slots[i].displayName;
    } else {
      std::string name = unit->name();
      entry["identifier"] = unit->code().identifier();
      entry["displayName"] = name.empty() ? "Plugin" : name;
    }
    nlohmann::ordered_json params = nlohmann::ordered_json::array();
    for (const auto& p : unit->parameters()) {
      // Only what a curve can move: writable, with a range to move in.
      if (!(p.flags & PluginParameter::flagWritable) || !(p.maxValue > p.minValue)) continue;
      float value = unit->parameterValue(p.address).value_or(p.defaultValue);
      nlohmann::ordered_json param;
      param["address"] = p.address;
      param["name"] = p.name;
      param["min"] = p.minValue;
      param["max"] = p.maxValue;
      param["unit"] = p.unitName;
      param["value"] = (value - p.minValue) / (p.maxValue - p.minValue);
      params.push_back(std::move(param));
    }
    entry["params"] = std::move(params);
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace FXParamAutomation
