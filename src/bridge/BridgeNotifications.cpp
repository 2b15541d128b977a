#include "bridge/BridgeNotifications.h"

#include <vector>

namespace BridgeNotifications {

Center& Center::shared() {
  static Center center;
  return center;
}

Center::Token Center::observe(const std::string& name, Observer observer) {
  uint64_t id = next_++;
  observers_[id] = Entry{name, std::move(observer)};
  return Token(nullptr, [this, id](void*) { observers_.erase(id); });
}

void Center::post(const std::string& name, const nlohmann::json& userInfo) {
  // Observers may add or remove observers while being called.
  std::vector<Observer> targets;
  for (const auto& [id, entry] : observers_)
    if (entry.name == name) targets.push_back(entry.observer);
  for (const auto& observer : targets) observer(userInfo);
}

}  // namespace BridgeNotifications
