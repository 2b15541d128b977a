/*
 * Links the update service to the page and to the menu's check. Offers reach the page through an
 * observation that lasts as long as the returned token, while the menu's hooks start checks and
 * installs and show their stages in a panel. The update service is held by reference throughout,
 * so it must outlive the tokens and hooks.
 */
#include "app/UpdateLaunch.h"

#include "app/LaunchSteps.h"
#include "platform/queues/Clock.h"
#include "platform/ui/UpdateProgressPanel.h"
#include "platform/web/WebViewHost.h"
#include "state/BridgeEvents.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace UpdateLaunch {

Token announce(UpdateManager& updates, const View& view) {
  // The slot is read at each offer, so a host put into it later is the one told.
  return updates.offers.observe([view](const UpdateManager::Info& info) {
    BridgeEvents::emit(view->lock(), "updateAvailable", {{"stamp", info.stamp}});
  });
}

Token start(UpdateManager& updates, const View& view, bool autoCheck) {
  // The page listens before the check starts, so an offer from that check finds it listening.
  auto token = announce(updates, view);
  if (autoCheck) updates.check();
  return token;
}

Token activated(UpdateManager& updates, const std::shared_ptr<WebViewHost>& view, bool autoCheck) {
  if (LaunchSteps::updateCheckDue(autoCheck, Clock::now(), updates.lastCheck)) updates.check();
  if (updates.available) BridgeEvents::emit(view, "updateAvailable", {{"stamp", updates.available->stamp}});
  // This slot is new and tied to the given host. The token should replace the earlier one: with
  // both kept, one offer is sent twice.
  return announce(updates, std::make_shared<std::weak_ptr<WebViewHost>>(view));
}

UpdateCheckFlow::Hooks menuCheck(UpdateManager& updates,
                                 const std::shared_ptr<std::shared_ptr<UpdateProgressPanel>>& panel) {
  UpdateCheckFlow::Hooks hooks;
  hooks.check = [&updates](UpdateCheckFlow::Hooks::Answer completion) {
    updates.check([&updates, completion](const std::optional<UpdateManager::Info>& offer) {
      // The failure is read when the check ends, not when it starts, so it belongs to the finished
      // check.
      completion(offer, updates.lastFailure);
    });
  };
  std::weak_ptr<std::shared_ptr<UpdateProgressPanel>> kept = panel;
  hooks.showProgress = [kept](const std::string& text) -> UpdateCheckFlow::Text {
    // Once the caller has dropped the slot there is no progress window, and the flow gets an empty
    // function.
    auto slot = kept.lock();
    if (!slot) return nullptr;
    if (!*slot) *slot = std::make_shared<UpdateProgressPanel>();
    (*slot)->show(text);
    std::weak_ptr<UpdateProgressPanel> shownPanel = *slot;
    // The panel is held weakly, so a stage text that arrives after it has gone is dropped.
    return [shownPanel](const std::string& next) {
      if (auto shown = shownPanel.lock()) shown->setText(next);
    };
  };
  hooks.install = [&updates](UpdateCheckFlow::Text progress, UpdateCheckFlow::Text failed) {
    updates.install(std::move(progress), std::move(failed));
  };
  return hooks;
}

}  // namespace UpdateLaunch
