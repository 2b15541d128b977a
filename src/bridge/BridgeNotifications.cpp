#include "bridge/BridgeNotifications.h"

namespace BridgeNotifications {

Center::Token Center::observe(const std::string& name, Observer observer) {
  return channels_[name].observe(std::move(observer));
}

void Center::post(const std::string& name, const nlohmann::json& userInfo) {
  auto channel = channels_.find(name);
  if (channel != channels_.end()) channel->second.post(userInfo);
}

}  // namespace BridgeNotifications
