#pragma once
// Puts the menu-bar card into a running application: the status item controller on the bridge's
// services and the page's web view, following the bridge's notifications, with the bridge's
// prerender mirror and export-menu hooks pointed at it. The launch calls it once, after the web
// view exists; the card lives until the process ends.
#include <memory>

class NativeBridge;
class StatusItemController;
class WebViewHost;

namespace MenuBarInstall {

std::shared_ptr<StatusItemController> install(const std::shared_ptr<NativeBridge>& bridge,
                                              const std::shared_ptr<WebViewHost>& webView);

}  // namespace MenuBarInstall
