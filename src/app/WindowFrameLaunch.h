#pragma once
// The main window's frame across runs: the window opens where the user left it last time, and
// each move or resize is kept once the window has been still for a moment.
#include <memory>

class WebViewHost;

namespace WindowFrameLaunch {

// Places the window at its kept frame and keeps its moves while the answer is held; none when
// the window has no frame to keep. Call it after the title is set: the title bar's late arrival
// would otherwise undo the frame.
[[nodiscard]] std::shared_ptr<void> keep(const std::shared_ptr<WebViewHost>& view);

}  // namespace WindowFrameLaunch
