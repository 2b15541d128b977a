#pragma once
// Presses made in other applications, which close the card's panel like a click elsewhere in
// this one. On X11 they are seen through XInput2 raw button events of the whole screen (the
// other application still gets its press); elsewhere none are seen. Main thread.
#include <functional>
#include <memory>

namespace OutsidePress {

// Calls pressed() for every left or right button press while the pointer is over no window of
// this application, until the returned token is released; none when the display cannot tell.
std::shared_ptr<void> observe(std::function<void()> pressed);

}  // namespace OutsidePress
