#include "platform/plugins/PluginHost.h"

#include <set>
#include <thread>

#include "platform/plugins/BuiltinEffect.h"
#include "platform/plugins/Lv2World.h"

namespace PluginHost {

uint32_t lv2SubtypeHash(const std::string& uri) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (char ch : uri) {
    const auto c = static_cast<unsigned char>(ch);
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::vector<uint32_t> lv2Subtypes(const std::vector<std::string>& sortedUris) {
  std::vector<uint32_t> codes;
  std::set<uint32_t> used;
  for (const auto& uri : sortedUris) {
    uint32_t h = lv2SubtypeHash(uri);
    while (used.count(h)) ++h;
    used.insert(h);
    codes.push_back(h);
  }
  return codes;
}

std::vector<PluginComponent> components() {
  std::vector<PluginComponent> list;
  for (const auto& b : BuiltinEffects::all()) {
    PluginComponent c;
    c.code = b.code;
    c.name = b.name;
    c.manufacturerName = "TAMBRELIX";
    c.versionString = "1.0.0";
    c.supportsMono = b.acceptsMono;
    c.supportsStereo = true;
    list.push_back(c);
  }
  for (const auto& c : Lv2World::shared().components()) list.push_back(c);
  return list;
}

std::unique_ptr<PluginInstance> create(const ComponentCode& code, std::string* error) {
  if (error) error->clear();
  if (auto builtin = BuiltinEffects::make(code)) return builtin;
  if (code.manufacturer == lv2Manufacturer) return Lv2World::shared().create(code, error);
  return nullptr;
}

void instantiate(const ComponentCode& code, Completion completion) {
  std::thread([code, completion = std::move(completion)] {
    std::string error;
    auto unit = create(code, &error);
    if (unit)
      completion(std::move(unit), std::nullopt);
    else
      completion(nullptr, error.empty() ? std::nullopt : std::optional<std::string>(error));
  }).detach();
}

}  // namespace PluginHost
