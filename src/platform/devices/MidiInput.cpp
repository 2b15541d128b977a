#include "platform/devices/MidiInput.h"

#include "platform/devices/RtMidiSupport.h"

#include <cstdlib>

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

void deliver(double, std::vector<unsigned char>* message, void* user) {
  if (message && !message->empty()) (*static_cast<MidiInput::Receiver*>(user))(*message);
}

}  // namespace

MidiInput::~MidiInput() = default;

std::unique_ptr<MidiInput> MidiInput::open(const std::string& clientName, const std::string& portName,
                                           Receiver receiver, std::string* error, System system) {
  // A JACK client never starts a server of its own here.
  setenv("JACK_NO_START_SERVER", "1", 0);
  std::string reasons;
  for (auto api : systemsFor(system)) {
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
