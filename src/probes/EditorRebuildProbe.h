#pragma once
// "--editor-rebuild-probe": drives the editor windows of the seam chain through a rebuild with
// built-in effects inside the running event loop and prints the window summary after each step.
// Ends the process with status 0 (1 when the effects or the display are missing).
namespace EditorRebuildProbe {
int run();
}
