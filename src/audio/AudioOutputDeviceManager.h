#pragma once
// The output devices the user can pick, with the UIDs stored in the settings. Read from the
// system at every call; no state.
#include "platform/devices/AudioDevices.h"

#include <optional>
#include <string>
#include <vector>

namespace AudioOutputDeviceManager {

struct Device {
  uint32_t id = 0;
  std::string uid;
  std::string name;
  bool operator==(const Device&) const = default;
};

std::vector<Device> listOutputDevices();
// The listing rules on raw device records: outputs only (at least one output channel), a UID,
// not a private default-device aggregate ("CADefaultDeviceAggregate..."), not hidden; a missing
// name reads "Unknown Device". System order is kept.
std::vector<Device> outputDevices(const std::vector<AudioDeviceInfo>& devices);
// The device id for a stored UID: the first exact match; none (the default output) otherwise.
std::optional<uint32_t> deviceId(const std::optional<std::string>& uid, const std::vector<Device>& devices);

}  // namespace AudioOutputDeviceManager
