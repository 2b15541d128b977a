/*
 * Converts the chain records to and from JSON, each level delegating to the one below: settings to
 * presets and slots, presets to slots. Writing leaves out optional values that are not set.
 * Reading treats a missing key and a null alike and throws DecodeError on a wrong shape, so one
 * bad slot rejects the whole document instead of yielding a partly read chain.
 */
#include "fx/FXChainSettings.h"

#include <algorithm>

#include "platform/formats/JsonDecode.h"
#include "platform/queues/Log.h"

using JsonDecode::DecodeError;

namespace {
// The returned pointer leads into the given object and is good only while that object lives
// unchanged. Callers check first that it is an object.
const nlohmann::json* present(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}
}  // namespace

nlohmann::ordered_json FXSlotSetting::toJson() const {
  nlohmann::ordered_json j;
  j["identifier"] = identifier;
  j["displayName"] = displayName;
  // Left out when unset, so that reading it back gives "no saved state" again rather than an empty
  // one.
  if (stateBase64) j["stateBase64"] = *stateBase64;
  j["bypassed"] = bypassed;
  return j;
}

FXSlotSetting FXSlotSetting::fromJson(const nlohmann::json& v) {
  if (!v.is_object()) throw DecodeError("slot is not an object");
  FXSlotSetting s;
  if (auto x = present(v, "identifier")) JsonDecode::decodeValue(*x, "identifier", s.identifier);
  if (auto x = present(v, "displayName")) JsonDecode::decodeValue(*x, "displayName", s.displayName);
  if (auto x = present(v, "stateBase64")) {
    // Decoded into a plain string first, so the optional is filled only once the value has proved
    // to be text.
    std::string text;
    JsonDecode::decodeValue(*x, "stateBase64", text);
    s.stateBase64 = text;
  }
  if (auto x = present(v, "bypassed")) JsonDecode::decodeValue(*x, "bypassed", s.bypassed);
  return s;
}

std::vector<FXSlotSetting> slotsFromJson(const nlohmann::json& value) {
  if (!value.is_array()) throw DecodeError("slots is not an array");
  std::vector<FXSlotSetting> slots;
  for (const auto& e : value) slots.push_back(FXSlotSetting::fromJson(e));
  return slots;
}

nlohmann::ordered_json slotsToJson(const std::vector<FXSlotSetting>& slots) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& s : slots) array.push_back(s.toJson());
  return array;
}

nlohmann::ordered_json FXChainPreset::toJson() const {
  nlohmann::ordered_json j;
  j["name"] = name;
  j["slots"] = slotsToJson(slots);
  return j;
}

FXChainPreset FXChainPreset::fromJson(const nlohmann::json& v) {
  if (!v.is_object()) throw DecodeError("preset is not an object");
  auto name = present(v, "name");
  auto slots = present(v, "slots");
  // Unlike a slot, a preset has no usable defaults: it is looked up by name. An empty slots array
  // is accepted, a missing or null one is not.
  if (!name || !slots) throw DecodeError("preset without name or slots");
  FXChainPreset p;
  JsonDecode::decodeValue(*name, "name", p.name);
  p.slots = slotsFromJson(*slots);
  return p;
}

nlohmann::ordered_json FXChainSettings::toJson() const {
  nlohmann::ordered_json j;
  j["slots"] = slotsToJson(slots);
  nlohmann::ordered_json presetArray = nlohmann::ordered_json::array();
  for (const auto& p : presets) presetArray.push_back(p.toJson());
  j["presets"] = presetArray;
  j["blacklistedIdentifiers"] = blacklistedIdentifiers;
  if (mix) j["mix"] = *mix;
  // The key's presence is itself the signal: loadPersistedChain takes a stored identifier to mean
  // that the last load never finished.
  if (pendingLoadIdentifier) j["pendingLoadIdentifier"] = *pendingLoadIdentifier;
  return j;
}

FXChainSettings FXChainSettings::fromJson(const nlohmann::json& v) {
  if (!v.is_object()) throw DecodeError("chain settings are not an object");
  FXChainSettings s;
  if (auto x = present(v, "slots")) s.slots = slotsFromJson(*x);
  if (auto x = present(v, "presets")) {
    if (!x->is_array()) throw DecodeError("presets is not an array");
    for (const auto& e : *x) s.presets.push_back(FXChainPreset::fromJson(e));
  }
  if (auto x = present(v, "blacklistedIdentifiers")) {
    // Checked explicitly because iterating a JSON object would walk its values and accept them as
    // a list.
    if (!x->is_array()) throw DecodeError("blacklistedIdentifiers is not an array");
    for (const auto& e : *x) {
      std::string id;
      JsonDecode::decodeValue(e, "blacklistedIdentifiers", id);
      s.blacklistedIdentifiers.push_back(id);
    }
  }
  if (auto x = present(v, "mix")) {
    float mix = 0;
    JsonDecode::decodeValue(*x, "mix", mix);
    // The wet amount is a fraction; a value beyond it (edited by hand) is kept at the edge.
    float clamped = std::clamp(mix, 0.0f, 1.0f);
    if (clamped != mix) {
      Log::write("TAMBRELIX: FXChainSettings - stored mix " + std::to_string(mix) + " clamped to " +
                 std::to_string(clamped));
    }
    s.mix = clamped;
  }
  if (auto x = present(v, "pendingLoadIdentifier")) {
    std::string id;
    JsonDecode::decodeValue(*x, "pendingLoadIdentifier", id);
    s.pendingLoadIdentifier = id;
  }
  return s;
}
