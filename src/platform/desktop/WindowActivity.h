#pragma once
// Whether the window holding a widget is the active one, and a call each time that changes: the
// application becoming active or going to the background, for the card's tick and panel.
// Also the presses in it and the moves of its window, which close the card's panel. Main thread.
#include <functional>
#include <memory>

namespace WindowActivity {

// widget: the toolkit widget behind a native handle (WebViewHost::nativeWidget(), say).
bool isActive(void* widget);
// Calls changed(active) until the returned token is released or the window is gone.
std::shared_ptr<void> observe(void* widget, std::function<void(bool active)> changed);
// Calls pressed(x, y) for every button press in the widget (its own coordinates, passed on to it)
// and moved() when its window moves, is resized or minimised, until the token is released.
std::shared_ptr<void> observeInput(void* widget, std::function<void(double x, double y)> pressed,
                                   std::function<void()> moved);

}  // namespace WindowActivity
