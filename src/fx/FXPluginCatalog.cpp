#include "fx/FXPluginCatalog.h"

#include <algorithm>

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/formats/JsonDecode.h"
#include "platform/formats/Unicode.h"
#include "platform/processes/ChildProcess.h"

namespace FXPluginCatalog {

nlohmann::ordered_json Plugin::toJson() const {
  nlohmann::ordered_json j;
  j["identifier"] = identifier;
  j["name"] = name;
  j["manufacturerName"] = manufacturerName;
  j["versionString"] = versionString;
  j["isV3"] = isV3;
  j["hasCustomView"] = hasCustomView;
  j["passesAUVal"] = passesAUVal;
  j["supportsStereo"] = supportsStereo;
  return j;
}

Plugin Plugin::fromJson(const nlohmann::json& v) {
  using JsonDecode::DecodeError;
  if (!v.is_object()) throw DecodeError("plug-in record is not an object");
  auto text = [&](const char* key) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) throw DecodeError(std::string("key '") + key + "' is not a string");
    return it->get<std::string>();
  };
  auto flag = [&](const char* key) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_boolean()) throw DecodeError(std::string("key '") + key + "' is not a Boolean");
    return it->get<bool>();
  };
  Plugin p;
  p.identifier = text("identifier");
  p.name = text("name");
  p.manufacturerName = text("manufacturerName");
  p.versionString = text("versionString");
  p.isV3 = flag("isV3");
  p.hasCustomView = flag("hasCustomView");
  p.passesAUVal = flag("passesAUVal");
  p.supportsStereo = flag("supportsStereo");
  return p;
}

std::vector<Plugin> listFrom(const std::vector<PluginComponent>& components) {
  std::vector<Plugin> list;
  std::vector<bool> v3;
  for (const auto& c : components) {
    if (!c.supportsStereo) continue;
    std::string id = c.code.identifier();
    Plugin p{id, c.name, c.manufacturerName, c.versionString, c.isV3, true, true, true};
    auto seen = std::find_if(list.begin(), list.end(), [&](const Plugin& q) { return q.identifier == id; });
    if (seen == list.end()) {
      list.push_back(p);
    } else if (c.isV3 && !seen->isV3) {
      *seen = p;
    }
  }
  auto compare = [](const std::string& a, const std::string& b) {
    return Unicode::localizedCompare(Unicode::lowercased(a), Unicode::lowercased(b));
  };
  std::stable_sort(list.begin(), list.end(), [&](const Plugin& a, const Plugin& b) {
    if (a.manufacturerName != b.manufacturerName) return compare(a.manufacturerName, b.manufacturerName) < 0;
    return compare(a.name, b.name) < 0;
  });
  return list;
}

std::vector<Plugin> listEffectPlugins() { return listFrom(PluginHost::components()); }

std::string encodeList(const std::vector<Plugin>& plugins) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& p : plugins) array.push_back(p.toJson());
  try {
    return array.dump();
  } catch (const std::exception&) {
    return "[]";
  }
}

std::optional<std::vector<Plugin>> decodeList(const std::string& text) {
  try {
    auto j = JsonDecode::parse(text);
    if (!j || !j->is_array()) return std::nullopt;
    std::vector<Plugin> list;
    for (const auto& e : *j) list.push_back(Plugin::fromJson(e));
    return list;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::set<std::string> parseVerified(const std::string& text) {
  std::set<std::string> ids;
  try {
    auto parsed = JsonDecode::parse(text);
    if (!parsed || !parsed->is_object()) return {};
    const auto& j = *parsed;
    auto verified = j.find("verified");
    if (verified == j.end() || !verified->is_array()) return {};
    for (const auto& e : *verified)
      if (!e.is_object()) return {};
    for (const auto& e : *verified) {
      auto id = e.find("identifier");
      if (id != e.end() && id->is_string()) ids.insert(id->get<std::string>());
    }
  } catch (const std::exception&) {
    return {};
  }
  return ids;
}

const std::set<std::string>& verifiedIdentifiers() {
  static const std::set<std::string> ids = [] {
    auto exe = ChildProcess::executablePath();
    if (!exe) return std::set<std::string>{};
    std::string folder = Paths::parent(*exe);
    for (const auto& candidate : {Paths::join(folder, "../share/tambrelix/verified-plugins.json"),
                                  Paths::join(folder, "resources/verified-plugins.json")}) {
      if (auto text = FileIO::read(candidate)) return parseVerified(*text);
    }
    return std::set<std::string>{};
  }();
  return ids;
}

namespace {
std::mutex& lastMutex() {
  static std::mutex m;
  return m;
}
std::vector<Plugin>& lastList() {
  static std::vector<Plugin> list;
  return list;
}
}  // namespace

std::vector<Plugin> lastKnownGood() {
  std::lock_guard lock(lastMutex());
  return lastList();
}

void setLastKnownGood(std::vector<Plugin> plugins) {
  std::lock_guard lock(lastMutex());
  lastList() = std::move(plugins);
}

std::optional<std::string> lastKnownName(const std::string& identifier) {
  std::lock_guard lock(lastMutex());
  for (const auto& p : lastList())
    if (p.identifier == identifier) return p.name;
  return std::nullopt;
}

}  // namespace FXPluginCatalog
