/*
 * Restores the main window's stored frame, then watches for moves and stores the new frame after a
 * pause. The returned keeper owns both the observation and the pending store, so releasing it ends
 * both.
 */
#include "app/WindowFrameLaunch.h"

#include "app/MainWindowFrame.h"
#include "platform/desktop/WindowActivity.h"
#include "platform/files/Folders.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "platform/web/WebViewHost.h"

#include <string>

namespace WindowFrameLaunch {

namespace {

// The window's move observer and the store waiting for the window to be still.
struct FrameKeeper {
  std::shared_ptr<void> observer;
  MainQueue::Handle frameSave;

  // A store still waiting is cancelled, so none starts after the keeper has been released.
  ~FrameKeeper() {
    if (frameSave) frameSave->cancel();
  }
};

}  // namespace

std::shared_ptr<void> keep(const std::shared_ptr<WebViewHost>& view) {
  auto state = view->windowState();
  if (!state) return nullptr;
  const std::string defaults = Folders::defaultsFile();
  // The stored frame is fitted to the present screen and minimum size, which may differ from those
  // of the last run.
  if (auto saved = MainWindowFrame::load(defaults))
    view->setWindowFrame(
        MainWindowFrame::fitted(*saved, state->screenVisibleFrame, state->minimumWidth, state->minimumHeight));
  auto keeper = std::make_shared<FrameKeeper>();
  // The keeper owns the observer, so a strong pointer in the observer's callback would keep both
  // alive for good.
  std::weak_ptr<FrameKeeper> weak = keeper;
  std::weak_ptr<WebViewHost> weakView = view;
  auto pressed = [](double, double) {};
  keeper->observer = WindowActivity::observeInput(view->nativeWidget(), pressed, [weak, weakView, defaults] {
    auto k = weak.lock();
    if (!k) return;
    // Each move restarts the wait: moves at 0.0, 0.2 and 0.4 lead to a single store at 0.9.
    if (k->frameSave) k->frameSave->cancel();
    k->frameSave = MainQueue::asyncAfter(0.5, [weak, weakView, defaults] {
      auto still = weak.lock();
      auto host = still ? weakView.lock() : nullptr;
      // The frame is read when the wait ends, so the last position is stored; with the host gone
      // nothing is written.
      auto now = host ? host->windowState() : std::nullopt;
      if (!now) return;
      MainWindowFrame::store(defaults, now->frame, [](const Failure& failure) {
        if (failure) Log::write("TAMBRELIX: the window's frame could not be kept: " + *failure);
      });
    });
  });
  return keeper;
}

}  // namespace WindowFrameLaunch
