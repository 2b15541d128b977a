#pragma once
// The application's in-process notifications: the six names and the centre that delivers each
// post, with its userInfo, to every observer of that name. The application owns one and hands it
// to the bridge. Posts carry no sender. Main thread.
#include "state/Observers.h"

#include <map>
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
  using Channel = Observers<const nlohmann::json&>;
  using Observer = Channel::Observer;
  // Observing stops when the token is released.
  using Token = Channel::Token;

  [[nodiscard]] Token observe(const std::string& name, Observer observer);
  // userInfo: an object, or null for none.
  void post(const std::string& name, const nlohmann::json& userInfo = nullptr);

 private:
  std::map<std::string, Channel> channels_;
};

}  // namespace BridgeNotifications
