#pragma once
// The application's in-process notifications: the six names and one centre that delivers each
// post, with its userInfo, to every observer of that name. Posts carry no sender. Main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace BridgeNotifications {

inline constexpr const char* themeApplied = "tambrelixThemeApplied";
inline constexpr const char* settingsChanged = "TAMBRELIXSettingsChanged";
inline constexpr const char* menuBarState = "TAMBRELIXMenuBarState";
inline constexpr const char* menuBarPulse = "TAMBRELIXMenuBarPulse";
inline constexpr const char* onlineDownload = "TAMBRELIXOnlineDownload";
inline constexpr const char* remoteLoaded = "TAMBRELIXRemoteLoaded";

class Center {
 public:
  using Observer = std::function<void(const nlohmann::json& userInfo)>;
  // Observing stops when the token is released.
  using Token = std::shared_ptr<void>;

  static Center& shared();

  Token observe(const std::string& name, Observer observer);
  // userInfo: an object, or null for none.
  void post(const std::string& name, const nlohmann::json& userInfo = nullptr);

 private:
  struct Entry {
    std::string name;
    Observer observer;
  };
  std::map<uint64_t, Entry> observers_;
  uint64_t next_ = 0;
};

}  // namespace BridgeNotifications
