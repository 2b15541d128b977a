#pragma once
// The effect plug-ins a chain may hold: the installed stereo effects (built-ins and LV2), the
// identifiers shipped as verified, and the list of the last successful scan.
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/plugins/PluginHost.h"

namespace FXPluginCatalog {

struct Plugin {
  std::string identifier;
  std::string name;
  std::string manufacturerName;
  std::string versionString;
  bool isV3 = false;
  bool hasCustomView = true;
  bool passesAUVal = true;
  bool supportsStereo = true;

  nlohmann::ordered_json toJson() const;
  // All eight keys required with their types (throws JsonDecode::DecodeError); others ignored.
  static Plugin fromJson(const nlohmann::json& value);
  bool operator==(const Plugin&) const = default;
};

// The listing rule over registered components: stereo ones only, first per identifier,
// stably sorted by manufacturer name then name (localized, case-insensitive).
std::vector<Plugin> listFrom(const std::vector<PluginComponent>& components);
// The installed effects (listFrom over the plug-in host's registry).
std::vector<Plugin> listEffectPlugins();

// Compact JSON array of records.
std::string encodeList(const std::vector<Plugin>& plugins);
// None when the text is not an array of complete records.
std::optional<std::vector<Plugin>> decodeList(const std::string& text);

// The verified set from the text of the "verified-plugins.json" resource; empty on any
// deviation from the format.
std::set<std::string> parseVerified(const std::string& text);
// Built once per process from the resource beside the executable.
const std::set<std::string>& verifiedIdentifiers();

// The last successful scan's list; empty at start.
std::vector<Plugin> lastKnownGood();
void setLastKnownGood(std::vector<Plugin> plugins);
// The name of the first record of the last scan with this identifier.
std::optional<std::string> lastKnownName(const std::string& identifier);

}  // namespace FXPluginCatalog
