#include "platform/devices/MidiInput.h"

#include "platform/devices/JackClientLock.h"
#include "platform/devices/RtMidiSupport.h"
#include "platform/devices/SoundLibraryMessages.h"

#include <jack/jack.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace {

std::vector<RtMidi::Api> systemsFor(MidiInput::System system) {
  switch (system) {
    case MidiInput::System::alsa:
      return {RtMidi::LINUX_ALSA};
    case MidiInput::System::jack:
      return {RtMidi::UNIX_JACK};
    case MidiInput::System::any:
      break;
  }
  return {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK};
}

// RtMidi prints a system's failure to start on standard error before it can be told to report
// instead, so a system is asked only when it can start: why it cannot, or none.
std::optional<std::string> cannotStart(RtMidi::Api api, const std::string& clientName) {
  if (api == RtMidi::LINUX_ALSA) {
    if (access("/dev/snd/seq", R_OK | W_OK) != 0) return "no ALSA sequencer (/dev/snd/seq)";
    return std::nullopt;
  }
  JackClientLock lock;
  jack_client_t* client = jack_client_open(clientName.c_str(), JackNoStartServer, nullptr);
  if (!client) return "no JACK server answers";
  jack_client_close(client);
  return std::nullopt;
}

void deliver(double, std::vector<unsigned char>* message, void* user) {
  if (message && !message->empty()) (*static_cast<MidiInput::Receiver*>(user))(*message);
}

}  // namespace

MidiInput::~MidiInput() = default;

std::unique_ptr<MidiInput> MidiInput::open(const std::string& clientName, const std::string& portName,
                                           Receiver receiver, std::string* error, System system) {
  // A JACK client never starts a server of its own here.
  setenv("JACK_NO_START_SERVER", "1", 0);
  SoundLibraryMessages::routeToLog();
  std::string reasons;
  for (auto api : systemsFor(system)) {
    if (auto reason = cannotStart(api, clientName)) {
      reasons += (reasons.empty() ? "" : "; ") + RtMidi::getApiName(api) + ": " + *reason;
      continue;
    }
    std::string failure;
    try {
      TAMBRELIX_RTMIDI_ALLOCATIONS;
      auto port = std::make_unique<RtMidiIn>(api, clientName);
      port->setErrorCallback(RtMidiSupport::keepError, &failure);
      port->openVirtualPort(portName);
      // A virtual port does not count as "open" to RtMidi: only a reported error tells failure.
      if (!failure.empty()) {
        reasons += (reasons.empty() ? "" : "; ") + RtMidi::getApiName(api) + ": " + failure;
        continue;
      }
      std::unique_ptr<MidiInput> input(new MidiInput());
      input->clientName_ = clientName;
      input->portName_ = portName;
      input->system_ = api == RtMidi::LINUX_ALSA ? System::alsa : System::jack;
      input->receiver_ = std::make_shared<Receiver>(std::move(receiver));
      port->setErrorCallback(RtMidiSupport::keepError, nullptr);
      port->ignoreTypes(true, true, true);
      port->setCallback(deliver, input->receiver_.get());
      input->port_ = std::move(port);
      input->refresh();
      return input;
    } catch (const RtMidiError& thrown) {
      reasons += (reasons.empty() ? "" : "; ") + RtMidi::getApiName(api) + ": " + thrown.getMessage();
    }
  }
  if (error) *error = reasons;
  return nullptr;
}

std::vector<std::string> MidiInput::refresh() {
  std::vector<std::string> present;
  unsigned count = port_->getPortCount();
  for (unsigned i = 0; i < count; ++i) present.push_back(port_->getPortName(i));
  std::map<std::string, std::unique_ptr<RtMidiIn>> kept;
  for (unsigned i = 0; i < present.size(); ++i) {
    const auto& name = present[i];
    auto found = sources_.find(name);
    if (found != sources_.end()) {
      kept.emplace(name, std::move(found->second));
      continue;
    }
    // A source that cannot be connected is skipped; the next refresh tries again.
    try {
      auto source =
          std::make_unique<RtMidiIn>(system_ == System::alsa ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK, clientName_);
      source->setErrorCallback(RtMidiSupport::keepError, nullptr);
      source->ignoreTypes(true, true, true);
      source->setCallback(deliver, receiver_.get());
      source->openPort(i, portName_);
      if (source->isPortOpen()) kept.emplace(name, std::move(source));
    } catch (const RtMidiError&) {
    }
  }
  sources_ = std::move(kept);
  std::vector<std::string> names;
  for (const auto& entry : sources_) names.push_back(entry.first);
  return names;
}
