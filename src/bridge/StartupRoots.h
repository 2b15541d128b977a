#pragma once
// The allowed roots a new bridge starts with: the application's own render folders, the online
// sources' cache and the stored library folders, projects location and drop folder, so a restart
// keeps them usable.
class NativeBridge;

namespace StartupRoots {

// Adds the render folders and every stored folder that is usable as a root now. Main thread.
void admit(NativeBridge& bridge);

}  // namespace StartupRoots
