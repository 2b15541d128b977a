#pragma once
// The online sources' part of the launch: the one source registered with the bridge and the
// streamed preview on its download policy and cache.

class ApplicationServices;

namespace OnlineLaunch {

// Registered though the page is told online sources are off: every online message still works.
// The streamed preview plays on the services' engine, reached when it first plays.
void install(ApplicationServices& services);

}  // namespace OnlineLaunch
