/*
 * Fills the bridge's window, dialog, drag, clipboard and share services with the desktop's own.
 * Services that need the window share one slot and look the host up at each call, so they may be
 * installed before the host exists and still follow a change of it. Without a host they answer
 * none or false, or do nothing, except the save panel, which is still asked.
 */
#include "app/WindowServices.h"

#include "platform/desktop/FileChooser.h"
#include "platform/web/FileClipboard.h"
#include "platform/web/FileDragSource.h"
#include "platform/web/FilePanels.h"
#include "platform/web/SharePicker.h"
#include "platform/web/WebViewHost.h"

#include <utility>

namespace WindowServices {

void add(BridgeServices& services, const std::shared_ptr<std::weak_ptr<WebViewHost>>& view) {
  services.window = [view]() -> std::optional<BridgeServices::Window> {
    auto host = view->lock();
    if (!host) return std::nullopt;
    auto state = host->windowState();
    if (!state) return std::nullopt;
    BridgeServices::Window window;
    window.frame = {state->frame.x, state->frame.y, state->frame.width, state->frame.height};
    window.minimumWidth = state->minimumWidth;
    // Stays unset when the screen's frame is unknown, so the bridge can tell that from an empty
    // rectangle.
    if (state->screenVisibleFrame) {
      const auto& v = *state->screenVisibleFrame;
      window.screenVisibleFrame = BridgeServices::Rect{v.x, v.y, v.width, v.height};
    }
    return window;
  };
  services.setWindowFrame = [view](const BridgeServices::Rect& frame) {
    if (auto host = view->lock()) host->setWindowFrame({frame.x, frame.y, frame.width, frame.height});
  };
  services.confirm = [view](const std::string& message, const std::string& informative,
                            const std::vector<std::string>& buttons) {
    auto host = view->lock();
    // A missing window counts as not confirmed, so the action asked about does not go ahead.
    return host && host->confirm(message, informative, buttons);
  };
  // The folder and audio panels take no host, so they work without the main window; the answer
  // comes through done.
  services.chooseFolderPanel = [](std::function<void(const std::optional<std::string>&)> done) {
    FileChooser::chooseFolder("Choose a folder", "Choose", std::move(done));
  };
  services.chooseAudioFilePanel = [](std::function<void(const std::optional<std::string>&)> done) {
    FileChooser::chooseAudioFile("Choose Reference Audio", std::move(done));
  };
  services.openFolderPanel = [](const std::string& message, auto done) {
    FileChooser::chooseFolder(message, "Choose", std::move(done));
  };
  services.chooseSaveFile = [view](const std::string& title, const std::string& name, const std::string& type) {
    // The host may be null here. When it exists, the temporary shared pointer keeps it alive until
    // the call returns.
    return FilePanels::chooseSaveFile(view->lock().get(), title, name, type);
  };
  services.primaryButtonHeld = [view] {
    auto host = view->lock();
    return host && FileDragSource::isPrimaryButtonHeld(*host);
  };
  services.beginFileDrag = [view](const std::vector<std::string>& paths, BridgeServices::DragKind kind) {
    auto host = view->lock();
    if (!host) return false;
    // Only a single path carries the kind of drag. Two paths with exportCard go to the overload
    // for lists, which is not told the kind.
    auto outcome = paths.size() == 1 ? FileDragSource::beginDrag(paths[0], *host,
                                                                 kind == BridgeServices::DragKind::exportCard
                                                                     ? FileDragSource::Kind::exportCard
                                                                     : FileDragSource::Kind::rows)
                                     : FileDragSource::beginDrag(paths, *host);
    // Every outcome but started is reported as false, so the caller learns that no drag began but
    // not why.
    return outcome == FileDragSource::Outcome::started;
  };
  // Both clipboard services are plain functions that need no window, so they are assigned without
  // a look at the slot.
  services.copyFilesToClipboard = FileClipboard::copyFiles;
  services.pasteboardFilePaths = FileClipboard::requestPastedFiles;
  services.shareFile = [view](const std::string& path) {
    if (auto host = view->lock()) SharePicker::show(*host, path);
  };
}

}  // namespace WindowServices
