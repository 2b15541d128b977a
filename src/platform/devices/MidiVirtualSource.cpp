#include "platform/devices/MidiVirtualSource.h"

#include "platform/devices/RtMidiSupport.h"
#include "platform/devices/SoundLibraryMessages.h"

#include <cstdlib>

namespace {}  // namespace

MidiVirtualSource::~MidiVirtualSource() = default;

std::unique_ptr<MidiVirtualSource> MidiVirtualSource::open(const std::string& name, MidiInput::System system,
                                                           std::string* error) {
  SoundLibraryMessages::routeToLog();
  std::string failure;
  try {
    TAMBRELIX_RTMIDI_ALLOCATIONS;
    auto port =
        std::make_unique<RtMidiOut>(system == MidiInput::System::jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA, name);
    port->setErrorCallback(RtMidiSupport::keepError, &failure);
    port->openVirtualPort(name);
    port->setErrorCallback(RtMidiSupport::keepError, nullptr);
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
