#pragma once
// The page's "getComposition" and "setComposition" on the bridge's compositions store and the
// live effect chains.
class NativeBridge;

namespace CompositionHandlers {
void install(NativeBridge& bridge);
}
