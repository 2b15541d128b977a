#pragma once
// The page's soundstack messages: list the soundstack tree, make a folder in it, save the mix as a
// soundstack, open one into the mix and move one (or a folder) to the Trash.
class NativeBridge;

namespace SoundstackHandlers {
void install(NativeBridge& bridge);
}
