#include "platform/devices/MidiVirtualSource.h"

#include <rtmidi/RtMidi.h>

// RtMidi's JACK back-end keeps the ring buffers it made when no server answers; that is not
// this program's leak, so the sanitized build does not count what it allocates there.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define TAMBRELIX_RTMIDI_ALLOCATIONS __lsan::ScopedDisabler rtmidiAllocations
#else
#define TAMBRELIX_RTMIDI_ALLOCATIONS
#endif

#include <cstdlib>

namespace {

void keepError(RtMidiError::Type type, const std::string& text, void* user) {
  auto* error = static_cast<std::string*>(user);
  if (error && error->empty() && type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING) *error = text;
}

}  // namespace

MidiVirtualSource::~MidiVirtualSource() = default;

std::unique_ptr<MidiVirtualSource> MidiVirtualSource::open(const std::string& name, MidiInput::System system,
                                                           std::string* error) {
  setenv("JACK_NO_START_SERVER", "1", 0);
  std::string failure;
  try {
    TAMBRELIX_RTMIDI_ALLOCATIONS;
    auto port =
        std::make_unique<RtMidiOut>(system == MidiInput::System::jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA, name);
    port->setErrorCallback(keepError, &failure);
    port->openVirtualPort(name);
    port->setErrorCallback(keepError, nullptr);
    if (!failure.empty()) {
      if (error) *error = failure;
      return nullptr;
    }
    std::unique_ptr<MidiVirtualSource> source(new MidiVirtualSource());
    source->port_ = std::move(port);
    return source;
  } catch (const RtMidiError& thrown) {
    if (error) *error = thrown.getMessage();
    return nullptr;
  }
}

bool MidiVirtualSource::send(const std::vector<unsigned char>& message) {
  try {
    port_->sendMessage(&message);
    return true;
  } catch (const RtMidiError&) {
    return false;
  }
}
