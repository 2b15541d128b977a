#pragma once
// The registry of loadable effects: the built-in effects (manufacturer `appl`) and the LV2
// effects installed on the system (type `aufx`, manufacturer `lv2 `, subtype a stable hash of
// the plug-in URI). Any thread; LV2 discovery happens once per process.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/plugins/PluginInstance.h"

struct PluginComponent {
  ComponentCode code;
  std::string name;
  std::string manufacturerName;
  std::string versionString;
  bool isV3 = false;
  bool hasCustomView = false;
  bool supportsMono = false;    // 1 in, 1 out
  bool supportsStereo = false;  // 2 in, 2 out
};

namespace PluginHost {

constexpr uint32_t lv2Manufacturer = fourCharCode("lv2 ");

// Every effect the host can load: built-ins first, then LV2 effects in URI order.
std::vector<PluginComponent> components();

// A new instance in its default state, or null with a reason in *error ("" when the code names
// no installed effect). Blocks for as long as the plug-in takes to load.
std::unique_ptr<PluginInstance> create(const ComponentCode& code, std::string* error);

using Completion = std::function<void(std::unique_ptr<PluginInstance> unit, std::optional<std::string> error)>;
// Loads on a thread of its own and calls the completion there, with a unit, an error, or
// neither (no such component).
void instantiate(const ComponentCode& code, Completion completion);

// The stable subtype code of an LV2 plug-in URI before collisions are resolved.
uint32_t lv2SubtypeHash(const std::string& uri);
// Subtype codes for sorted URIs: the hash, moved on by one while it collides with an earlier URI.
std::vector<uint32_t> lv2Subtypes(const std::vector<std::string>& sortedUris);

}  // namespace PluginHost
