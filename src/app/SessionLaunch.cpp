/*
 * Builds the open session and ties it to the bridge, the update service and the shell's hooks. The
 * workspace and prompts are made first, then the life cycle on top of them, then the hooks, the
 * runners and last the autosave. Callbacks that reach back to the session hold it weakly, so the
 * caller's shared pointer decides how long it lives.
 */
#include "app/SessionLaunch.h"

#include "app/SessionDialogPrompts.h"
#include "app/SessionLink.h"
#include "bridge/NativeBridge.h"
#include "bridge/session/BridgeSessionWorkspace.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/ui/SessionDialogs.h"
#include "shell/UpdateManager.h"

#include <utility>

namespace SessionLaunch {

Session::Session() = default;

Session::~Session() {
  // The destructor's body runs before the members go, so the timer stops while the life cycle
  // still exists.
  if (autosaveTimer) autosaveTimer->cancel();
}

std::shared_ptr<Session> install(NativeBridge& bridge, UpdateManager& updates, SessionHooks& hooks, Options options) {
  auto session = std::make_shared<Session>();
  session->workspace = std::make_unique<BridgeSessionWorkspace>(bridge);
  if (options.prompts) {
    session->prompts = options.prompts;
  } else {
    auto dialogs = std::make_shared<SessionDialogPrompts>();
    // A plain pointer into the object prompts owns; it stays null when the caller brought its own
    // prompts.
    session->dialogPrompts = dialogs.get();
    session->prompts = dialogs;
  }
  session->places = options.places ? *options.places : SessionLifecycle::standardPlaces();
  const auto& places = session->places;
  session->lifecycle = std::make_unique<SessionLifecycle>(*session->workspace, *session->prompts, places);
  // Hooks the caller set beforehand survive this, and the filled ones point into this session
  // without owning it.
  SessionLink::fillUnset(hooks, SessionLink::hooks(*session->lifecycle, *session->workspace, *session->prompts,
                                                   SessionDialogs::chooseSessionFile));
  std::weak_ptr<Session> weak = session;
  updates.requestQuit = std::move(options.quitForUpdate);
  session->workspace->onSessionContextChanged = std::move(options.contextChanged);
  bridge.setOnProjectFolderRenamed([weak](const std::string& from, const std::string& to) {
    if (auto s = weak.lock()) BridgeSessionWorkspace::followRename(*s->lifecycle, from, to);
  });
  session->lifecycle->setRunners(
      [](std::function<void()> work) { GlobalQueue::async(GlobalQueue::Priority::userInitiated, std::move(work)); },
      [](std::function<void()> work) { MainQueue::async(std::move(work)); });
  session->lifecycle->setAutosave(
      [weak](std::function<void()> tick) {
        auto s = weak.lock();
        if (!s) return;
        // The handle is kept in the session so the destructor can cancel it; a strong pointer in
        // the tick would make the session own itself.
        s->autosaveTimer = MainQueue::repeating(1.0, [weak, tick = std::move(tick)] {
          if (weak.lock()) tick();
        });
      },
      [weak, gate = &bridge.defaultAutosaveGate()](const auto& current, const auto& lastSaved, const auto& write) {
        // The session is tested first, so the gate is not touched once the session has gone.
        return weak.lock() && gate->tick(current, lastSaved, write);
      });
  return session;
}

}  // namespace SessionLaunch
