#pragma once
// The live effect chain as the page edits it: the installed plug-ins, the chain's slots, bypass,
// editor windows, presets, the sound's own chain, the crash quarantine and parameter
// automation. Anything that may load a plug-in or scan the catalog runs off the main thread;
// the reply always reads the chain state on the main queue.
class NativeBridge;

namespace FxHandlers {

void install(NativeBridge& bridge);

}  // namespace FxHandlers
