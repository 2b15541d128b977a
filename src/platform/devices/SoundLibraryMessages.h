#pragma once
// ALSA's and JACK's libraries print their errors on standard error (nine lines of ALSA's on a
// machine without a sound card while the devices are listed), though nothing is wrong for the
// user there: they go to the system log at debug priority instead. What fails is reported by the
// device calls themselves.
namespace SoundLibraryMessages {

// Routes both libraries' messages from now on; any thread, once per process (later calls do
// nothing).
void routeToLog();

}  // namespace SoundLibraryMessages
