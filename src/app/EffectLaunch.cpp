/*
 * Ties the effect chains to the editor windows, the preview player and the page. install sets the
 * callbacks first and then sends the restore of the live chain to a utility queue, from where a
 * quarantine notice returns to the main queue. When an editor closes, its slot number decides
 * which chain captures the state. The quit path writes the live chain's slots while its units
 * still exist.
 */
#include "app/EffectLaunch.h"

#include "audition/PreviewPlayer.h"
#include "bridge/NativeBridge.h"
#include "fx/FXChain.h"
#include "fx/SeamFXChain.h"
#include "platform/files/Folders.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "platform/ui/FXEditorWindowController.h"
#include "platform/web/WebViewHost.h"
#include "state/BridgeEvents.h"
#include "state/DefaultsFile.h"

#include <nlohmann/json.hpp>

namespace EffectLaunch {

// Slot 3 goes to captureLive as it is; slot 1002 becomes seam slot 2. The seam state is captured
// before the render is asked for, so the render can use the new state. All three functions must be
// set, because they are called without a check.
std::function<void(int)> editorClosedHandler(std::function<void(int)> captureLive, std::function<void(int)> captureSeam,
                                             std::function<void()> renderSeamAgain) {
  return [captureLive = std::move(captureLive), captureSeam = std::move(captureSeam),
          renderSeamAgain = std::move(renderSeamAgain)](int slot) {
    if (slot < seamEditorBase) {
      captureLive(slot);
      return;
    }
    captureSeam(slot - seamEditorBase);
    renderSeamAgain();
  };
}

void storeEditorSize(const std::string& key, int width, int height, std::function<void(const Failure&)> done) {
  if (!done)
    done = [](const Failure& failure) {
      if (failure) Log::write("TAMBRELIX: an effect editor's size could not be saved: " + *failure);
    };
  DefaultsFile::setKey(Folders::defaultsFile(), key, {width, height}, std::move(done));
}

// The test before the call makes the script do nothing while the page has not defined
// nativeShortcut. Bytes that are not valid UTF-8 are replaced, where the default dump would throw.
std::string shortcutScript(const std::string& name) {
  // The name goes in as a JSON string: a quote or backslash in it can never end the text early.
  return "window.nativeShortcut && window.nativeShortcut(" +
         nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
}

void restoreLiveChain(FXChain& live, const std::function<void(const std::string&)>& quarantined) {
  if (auto identifier = live.loadPersistedChain()) {
    Log::write("TAMBRELIX: FX plugin quarantined after crash: " + *identifier);
    if (quarantined) quarantined(*identifier);
  }
}

void storeLiveChainAtQuit(FXChain& live) {
  // Without live units there are no current plug-in states to capture, so nothing is written and
  // the stored slots stay as they were.
  if (!live.hasLiveUnits()) return;
  live.writeSlots(live.currentSlotsSnapshot());
  if (!live.isTrackScoped()) return;
  // The track chain goes out through the main queue, first in first out: wait until it has.
  auto delivered = std::make_shared<bool>(false);
  // This block queues behind the delivery started by writeSlots, so once it has run the delivery
  // has run too. The flag is shared so that it outlives this function if the block runs late.
  MainQueue::async([delivered] { *delivered = true; });
  MainQueue::runUntil([delivered] { return *delivered; }, 2.0);
}

void install(FXEditorWindowController& editors, const std::shared_ptr<NativeBridge>& bridge,
             const std::shared_ptr<WebViewHost>& view) {
  // The lambdas below keep weak pointers, so a stored callback does not extend the life of the
  // bridge or the page host. They lock at the moment of use and do nothing once the object is
  // gone.
  std::weak_ptr<NativeBridge> weakBridge = bridge;
  std::weak_ptr<WebViewHost> weakView = view;
  auto renderSeamAgain = [weakBridge] {
    if (auto b = weakBridge.lock()) b->previewPlayer().refreshSeamlessRender();
  };
  auto& seam = bridge->seamFxChain();
  seam.onParametersChanged = renderSeamAgain;
  // The live chain is reached when used: it may not exist yet, and is built off the main thread.
  auto live = [weakBridge]() -> FXChain* {
    auto b = weakBridge.lock();
    return b ? &b->fxChain() : nullptr;
  };
  editors.storeSize = [](const std::string& key, int width, int height) { storeEditorSize(key, width, height); };
  editors.readSizes = [] { return DefaultsFile::read(Folders::defaultsFile()); };
  editors.onShortcut = [weakView](const std::string& name) {
    if (auto host = weakView.lock()) host->evaluateScript(shortcutScript(name));
  };
  editors.onEditorClosed = editorClosedHandler(
      [live](int slot) {
        if (auto chain = live()) chain->captureState(slot);
      },
      [&seam](int slot) { seam.captureState(slot); }, renderSeamAgain);
  GlobalQueue::async(GlobalQueue::Priority::utility, [live, weakView] {
    auto chain = live();
    if (!chain) return;
    restoreLiveChain(*chain, [weakView](const std::string& identifier) {
      // Later, so the page is up to show it.
      MainQueue::asyncAfter(3.0, [weakView, identifier] {
        if (auto host = weakView.lock()) BridgeEvents::emit(host, "fxQuarantined", {{"name", identifier}});
      });
    });
  });
}

}  // namespace EffectLaunch
