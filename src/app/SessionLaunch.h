#pragma once
// The open session's part of the launch: the life cycle beside the bridge, its prompts and files,
// the shell's session hooks it serves, its work queues and the autosave of the Default Session.
#include "app/SessionHooks.h"
#include "platform/queues/MainQueue.h"
#include "sessions/SessionLifecycle.h"

#include <functional>
#include <memory>
#include <optional>

class BridgeSessionWorkspace;
class NativeBridge;
class SessionDialogPrompts;
class UpdateManager;

namespace SessionLaunch {

// The open session as the application keeps it; the life cycle uses the workspace and the
// prompts, so it goes first.
struct Session {
  std::unique_ptr<BridgeSessionWorkspace> workspace;
  std::shared_ptr<SessionPrompts> prompts;
  SessionDialogPrompts* dialogPrompts = nullptr;  // the desktop's dialogs, when they answer
  std::unique_ptr<SessionLifecycle> lifecycle;
  SessionLifecycle::Places places;
  MainQueue::Handle autosaveTimer;

  Session();
  // The autosave tick calls into the life cycle, which goes with this object.
  ~Session();
};

struct Options {
  std::shared_ptr<SessionPrompts> prompts;         // none: the desktop's dialogs
  std::optional<SessionLifecycle::Places> places;  // none: the support folder's files
  std::function<void()> contextChanged;            // the session's name or mode changed
  // After an install the new version runs; this one quits the way the user's quit does.
  std::function<void()> quitForUpdate;
};

// The life cycle beside the bridge; the hooks left unset in hooks come from it. The bridge and
// updates outlive the session.
std::shared_ptr<Session> install(NativeBridge& bridge, UpdateManager& updates, SessionHooks& hooks, Options options);

}  // namespace SessionLaunch
