#pragma once
// The allowed roots a new bridge starts with: the application's own render folders, the online
// sources' cache and the stored library folders, projects location and drop folder, so a restart
// keeps them usable.
class NativeBridge;

namespace StartupRoots {

// Adds the render folders and every stored folder that is usable as a root now. Main thread.
void admit(NativeBridge& bridge);
// Once the start-up choice has made the workspace: the roots become the render folders and the
// stored folders as the choice left them, so folders and projects it removed are no longer
// allowed. Main thread, before the page exists.
void admitAfterStartupChoice(NativeBridge& bridge);

}  // namespace StartupRoots
