#include "sessions/DefaultSessionPlan.h"

#include "platform/files/FileIO.h"
#include "sessions/Session.h"

DefaultSessionPlan DefaultSessionPlan::make(const std::optional<std::string>& configuredPath,
                                            const std::string& standardPath, bool settingsDamaged,
                                            const std::function<bool(const std::string&)>& fileExists,
                                            const std::function<bool(const std::string&)>& canDecode) {
  const bool configured = configuredPath && !configuredPath->empty();
  std::string candidate;
  if (configured && fileExists(*configuredPath)) {
    candidate = *configuredPath;
  } else if (fileExists(standardPath)) {
    candidate = standardPath;
  } else {
    return {settingsDamaged ? Kind::captureWorkspace : Kind::createEmpty, configured ? *configuredPath : standardPath,
            false};
  }
  if (!canDecode(candidate)) return {Kind::undecodable, candidate, false};
  return {Kind::load, candidate, !(configuredPath && *configuredPath == candidate)};
}

DefaultSessionPlan DefaultSessionPlan::make(const std::optional<std::string>& configuredPath,
                                            const std::string& standardPath, bool settingsDamaged) {
  return make(
      configuredPath, standardPath, settingsDamaged, [](const std::string& file) { return FileIO::exists(file); },
      [](const std::string& file) { return Session::load(file).has_value(); });
}
