#include "audio/AudioOutputDeviceManager.h"

namespace AudioOutputDeviceManager {

std::vector<Device> outputDevices(const std::vector<AudioDeviceInfo>& devices) {
  std::vector<Device> list;
  for (const auto& d : devices) {
    if (d.outputChannels == 0 || d.uid.empty()) continue;
    if (d.uid.rfind("CADefaultDeviceAggregate", 0) == 0) continue;
    if (d.hidden) continue;
    list.push_back({d.id, d.uid, d.name.empty() ? "Unknown Device" : d.name});
  }
  return list;
}

std::vector<Device> listOutputDevices() { return outputDevices(AudioDevices::list()); }

std::optional<uint32_t> deviceId(const std::optional<std::string>& uid, const std::vector<Device>& devices) {
  if (!uid) return std::nullopt;
  for (const auto& d : devices)
    if (d.uid == *uid) return d.id;
  return std::nullopt;
}

}  // namespace AudioOutputDeviceManager
