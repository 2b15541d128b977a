#include "platform/devices/MidiInput.h"

#include "platform/devices/RtMidiSupport.h"
#include "platform/devices/SoundGate.h"
#include "platform/devices/SoundLibraryMessages.h"

#include <jack/jack.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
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

SoundGate::System gateOf(RtMidi::Api api) {
  return api == RtMidi::LINUX_ALSA ? SoundGate::System::alsa : SoundGate::System::jack;
}

// RtMidi prints a system's failure to start on standard error before it can be told to report
// instead, so a system is asked only when it can start: why it cannot, or none. On the gate's
// thread (JACK's under the lock its clients share).
std::optional<std::string> cannotStart(RtMidi::Api api, const std::string& clientName) {
  if (api == RtMidi::LINUX_ALSA) {
    if (access("/dev/snd/seq", R_OK | W_OK) != 0) return "no ALSA sequencer (/dev/snd/seq)";
    return std::nullopt;
  }
  jack_client_t* client = jack_client_open(clientName.c_str(), JackNoStartServer, nullptr);
  if (!client) return "no JACK server answers";
  jack_client_close(client);
  return std::nullopt;
}

void deliver(double, std::vector<unsigned char>* message, void* user) {
  if (message && !message->empty()) (*static_cast<MidiInput::Receiver*>(user))(*message);
}

}  // namespace

// What the system's steps work on: shared with a step that may outlive its caller.
struct MidiInput::Ports {
  RtMidi::Api api = RtMidi::LINUX_ALSA;
  std::string clientName;
  std::string portName;
  std::shared_ptr<Receiver> receiver;
  std::mutex lock;  // one refresh at a time; taken on the gate's threads only
  std::unique_ptr<RtMidiIn> port;
  std::map<std::string, std::unique_ptr<RtMidiIn>> sources;
  std::vector<std::string> connected;

  // On the gate's thread.
  void refresh() {
    std::lock_guard guard(lock);
    std::vector<std::string> present;
    unsigned count = port->getPortCount();
    for (unsigned i = 0; i < count; ++i) present.push_back(port->getPortName(i));
    std::map<std::string, std::unique_ptr<RtMidiIn>> kept;
    for (unsigned i = 0; i < present.size(); ++i) {
      const auto& name = present[i];
      auto found = sources.find(name);
      if (found != sources.end()) {
        kept.emplace(name, std::move(found->second));
        continue;
      }
      // A source that cannot be connected is skipped; the next refresh tries again.
      try {
        auto source = std::make_unique<RtMidiIn>(api, clientName);
        source->setErrorCallback(RtMidiSupport::keepError, nullptr);
        source->ignoreTypes(true, true, true);
        source->setCallback(deliver, receiver.get());
        source->openPort(i, portName);
        if (source->isPortOpen()) kept.emplace(name, std::move(source));
      } catch (const RtMidiError&) {
      }
    }
    sources = std::move(kept);
    connected.clear();
    for (const auto& entry : sources) connected.push_back(entry.first);
  }
};

MidiInput::~MidiInput() {
  if (!ports_) return;
  // The ports close in the system; ones it does not take back stay for the run.
  auto ports = ports_;
  if (!SoundGate::runStep(gateOf(ports->api), [ports] {
        std::lock_guard guard(ports->lock);
        ports->sources.clear();
        ports->port.reset();
      })) {
    static std::mutex keptLock;
    static std::vector<std::shared_ptr<Ports>> kept;
    std::lock_guard guard(keptLock);
    kept.push_back(std::move(ports));
  }
}

std::unique_ptr<MidiInput> MidiInput::open(const std::string& clientName, const std::string& portName,
                                           Receiver receiver, std::string* error, System system) {
  SoundLibraryMessages::routeToLog();
  std::string reasons;
  auto note = [&reasons](RtMidi::Api api, const std::string& why) {
    reasons += (reasons.empty() ? "" : "; ") + RtMidi::getApiName(api) + ": " + why;
  };
  auto shared = std::make_shared<Receiver>(std::move(receiver));
  for (auto api : systemsFor(system)) {
    auto ports = std::make_shared<Ports>();
    ports->api = api;
    ports->clientName = clientName;
    ports->portName = portName;
    ports->receiver = shared;
    // Why the port did not open, or none; the step keeps what it opened in `ports`.
    auto failed = SoundGate::run<std::optional<std::string>>(gateOf(api), [ports]() -> std::optional<std::string> {
      if (auto reason = cannotStart(ports->api, ports->clientName)) return reason;
      std::string failure;
      try {
        TAMBRELIX_RTMIDI_ALLOCATIONS;
        auto port = std::make_unique<RtMidiIn>(ports->api, ports->clientName);
        port->setErrorCallback(RtMidiSupport::keepError, &failure);
        port->openVirtualPort(ports->portName);
        // A virtual port does not count as "open" to RtMidi: only a reported error tells failure.
        if (!failure.empty()) return failure;
        port->setErrorCallback(RtMidiSupport::keepError, nullptr);
        port->ignoreTypes(true, true, true);
        port->setCallback(deliver, ports->receiver.get());
        std::lock_guard guard(ports->lock);
        ports->port = std::move(port);
        return std::nullopt;
      } catch (const RtMidiError& thrown) {
        return thrown.getMessage();
      }
    });
    if (!failed) {
      note(api, std::string(SoundGate::name(gateOf(api))) + " did not answer");
      continue;
    }
    if (*failed) {
      note(api, **failed);
      continue;
    }
    std::unique_ptr<MidiInput> input(new MidiInput());
    input->system_ = api == RtMidi::LINUX_ALSA ? System::alsa : System::jack;
    input->ports_ = std::move(ports);
    input->refresh();
    return input;
  }
  if (error) *error = reasons;
  return nullptr;
}

std::vector<std::string> MidiInput::refresh() {
  auto ports = ports_;
  auto names = SoundGate::run<std::vector<std::string>>(gateOf(ports->api), [ports] {
    ports->refresh();
    return ports->connected;
  });
  return names.value_or(std::vector<std::string>{});
}
