#pragma once
// The bridge's live stores as the workspace of the session life cycle: the library folders,
// projects, compositions, mix and layout a session file holds, and the "sessionLoaded" event.
#include "sessions/SessionWorkspace.h"

#include <functional>

class NativeBridge;

class BridgeSessionWorkspace : public SessionWorkspace {
 public:
  explicit BridgeSessionWorkspace(NativeBridge& bridge) : bridge_(bridge) {}

  Session snapshot() const override;
  void restore(const Session& session, const std::optional<double>& fileModified) override;
  void clear() override;
  std::optional<std::string> templateSessionPath() const override;
  void setTemplateSessionPath(const std::string& path) override;
  bool settingsDamaged() const override;
  void addRecentSession(const std::string& path) override;
  void sessionLoaded() override;
  void contextChanged() override;
  void seedOfflineEntriesFromState() override;

  // Set by the shell to refresh the window title.
  std::function<void()> onSessionContextChanged;

 private:
  // "sessionLoaded" with the library folders and projects; nothing without a web view.
  void emitLoaded(bool initial) const;

  NativeBridge& bridge_;
};
