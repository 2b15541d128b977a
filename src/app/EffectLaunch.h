#pragma once
// The effect chains' part of the launch: the callbacks that tie the loop-seam chain and the
// editor windows to the audition player and the page, and the restore of the saved chains.
#include "platform/files/Failure.h"

#include <functional>
#include <memory>
#include <string>

class FXChain;
class FXEditorWindowController;
class NativeBridge;
class WebViewHost;

namespace EffectLaunch {

// Editor slots from here up are the loop-seam chain's: its slot n is editor slot 1000 + n.
inline constexpr int seamEditorBase = 1000;

// Told the slot of a closed editor: its unit's state goes into its chain; after a seam unit's
// capture the seamless loop is rendered again so the change is heard.
std::function<void(int slot)> editorClosedHandler(std::function<void(int chainSlot)> captureLive,
                                                  std::function<void(int chainSlot)> captureSeam,
                                                  std::function<void()> renderSeamAgain);

// Writes an editor window's size under its key into the user-defaults file by the rule every
// writer of that file follows (off the main thread; a damaged file is copied aside before it is
// replaced); done hears the outcome, which is logged when none is given.
void storeEditorSize(const std::string& key, int width, int height, std::function<void(const Failure&)> done = {});

// The script that hands a shortcut typed in an editor window to the page.
std::string shortcutScript(const std::string& name);

// Loads the live chain's saved slots. A plug-in quarantined because the last run died loading
// it is logged and handed to `quarantined`. Off the main thread: loading plug-ins blocks.
void restoreLiveChain(FXChain& live, const std::function<void(const std::string& identifier)>& quarantined);

// At quit: with live units, the chain's slots with the plug-ins' current states are stored, so
// the next launch restores them. A track chain's callback has run when this returns. Main thread.
void storeLiveChainAtQuit(FXChain& live);

// On the bridge's chains and the editor windows: sets the callbacks and restores the live chain on a
// utility queue (the seam chain's slots were emptied before the page could set any). Main
// thread, once the page is loading.
void install(FXEditorWindowController& editors, const std::shared_ptr<NativeBridge>& bridge,
             const std::shared_ptr<WebViewHost>& view);

}  // namespace EffectLaunch
