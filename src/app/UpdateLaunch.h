#pragma once
// The update check's part of the launch: the page told of offers, the check at launch and on
// activation, and the hooks of "Check for Updates…" on the application's update service.
#include "app/UpdateCheckFlow.h"
#include "shell/UpdateManager.h"

#include <memory>

class UpdateProgressPanel;
class WebViewHost;

namespace UpdateLaunch {

using View = std::shared_ptr<std::weak_ptr<WebViewHost>>;
using Token = Observers<const UpdateManager::Info&>::Token;

// The page hears of every offer found while the token is kept.
[[nodiscard]] Token announce(UpdateManager& updates, const View& view);
// At launch: the page announced, and one check unless the user switched them off.
[[nodiscard]] Token start(UpdateManager& updates, const View& view, bool autoCheck);
// The window became active: a check when one is due, any offer known told to the page, and the
// page's announcement renewed.
[[nodiscard]] Token activated(UpdateManager& updates, const std::shared_ptr<WebViewHost>& view, bool autoCheck);

// "Check for Updates…" on updates: the check, the install, and its stages in a window of their
// own, kept in panel for the next one. The caller adds the question and the version.
UpdateCheckFlow::Hooks menuCheck(UpdateManager& updates,
                                 const std::shared_ptr<std::shared_ptr<UpdateProgressPanel>>& panel);

}  // namespace UpdateLaunch
