#pragma once
// The records of an effect chain file: slots, named presets, the quarantine list, the seam
// chain's mix and the crash marker. Value types with their JSON form.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

struct FXSlotSetting {
  std::string identifier;
  std::string displayName;
  std::optional<std::string> stateBase64;
  bool bypassed = false;

  nlohmann::ordered_json toJson() const;
  // Missing keys keep their defaults; a key of the wrong type throws JsonDecode::DecodeError.
  static FXSlotSetting fromJson(const nlohmann::json& value);
  bool operator==(const FXSlotSetting&) const = default;
};

struct FXChainPreset {
  std::string name;
  std::vector<FXSlotSetting> slots;

  nlohmann::ordered_json toJson() const;
  // "name" and "slots" are required.
  static FXChainPreset fromJson(const nlohmann::json& value);
  bool operator==(const FXChainPreset&) const = default;
};

struct FXChainSettings {
  std::vector<FXSlotSetting> slots;
  std::vector<FXChainPreset> presets;
  std::vector<std::string> blacklistedIdentifiers;
  std::optional<float> mix;
  std::optional<std::string> pendingLoadIdentifier;

  nlohmann::ordered_json toJson() const;
  static FXChainSettings fromJson(const nlohmann::json& value);
  bool operator==(const FXChainSettings&) const = default;
};

std::vector<FXSlotSetting> slotsFromJson(const nlohmann::json& value);
nlohmann::ordered_json slotsToJson(const std::vector<FXSlotSetting>& slots);
