#pragma once
// What the RtMidi input and the virtual source share: their error hook and the sanitizer's
// view of RtMidi's own allocations.
#include <rtmidi/RtMidi.h>

#include <string>

// RtMidi's JACK back-end keeps the ring buffers it made when no server answers; that is not
// this program's leak, so the sanitized build does not count what it allocates there.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define TAMBRELIX_RTMIDI_ALLOCATIONS __lsan::ScopedDisabler rtmidiAllocations
#else
#define TAMBRELIX_RTMIDI_ALLOCATIONS
#endif

namespace RtMidiSupport {

// RtMidi reports through this instead of printing; the first error is what open() tells.
inline void keepError(RtMidiError::Type type, const std::string& text, void* user) {
  auto* error = static_cast<std::string*>(user);
  if (error && error->empty() && type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING) *error = text;
}

}  // namespace RtMidiSupport
