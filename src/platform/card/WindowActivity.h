#pragma once
// Whether the window holding a widget is the active one, and a call each time that changes: the
// application becoming active or going to the background, for the card's tick and panel.
// Main thread.
#include <functional>
#include <memory>

namespace WindowActivity {

// widget: the toolkit widget behind a native handle (WebViewHost::nativeWidget(), say).
bool isActive(void* widget);
// Calls changed(active) until the returned token is released or the window is gone.
std::shared_ptr<void> observe(void* widget, std::function<void(bool active)> changed);

}  // namespace WindowActivity
