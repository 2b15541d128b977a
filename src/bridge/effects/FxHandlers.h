#pragma once
// The effect chains as the page edits them: the installed plug-ins, the live chain's slots,
// bypass, editor windows, presets, the sound's own chain, the crash quarantine and parameter
// automation, and the loop-seam chain's slots, bypass, mix, editor windows and presets. A seam
// change renders a seamless loop under audition again. Anything that may load a plug-in or scan the catalog runs off
// the main thread; the reply always reads the chain state on the main queue.
class NativeBridge;

namespace FxHandlers {

void install(NativeBridge& bridge);

}  // namespace FxHandlers
