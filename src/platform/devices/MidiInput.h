#pragma once
// MIDI input from every source of the system (RtMidi on the ALSA sequencer, else on JACK): an
// input port of our own plus one connection per source, rechecked by refresh() so sources
// plugged in later are heard. Messages arrive as bytes on RtMidi's thread. Every call into the
// MIDI system runs behind SoundGate: a system that does not answer is left out, never waited for
// past the gate's limit; still, call these off the main thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class MidiInput {
 public:
  // One complete message (status byte first); runs on a MIDI thread.
  using Receiver = std::function<void(const std::vector<unsigned char>& message)>;
  enum class System { any, alsa, jack };

  ~MidiInput();
  MidiInput(const MidiInput&) = delete;
  MidiInput& operator=(const MidiInput&) = delete;

  // The input, or none with the reason in *error when no MIDI system answers.
  static std::unique_ptr<MidiInput> open(const std::string& clientName, const std::string& portName, Receiver receiver,
                                         std::string* error, System system = System::any);

  // Connects sources that appeared and forgets those that went; returns the connected names (none
  // when the system did not answer).
  std::vector<std::string> refresh();
  System system() const { return system_; }

 private:
  struct Ports;
  MidiInput() = default;
  System system_ = System::any;
  std::shared_ptr<Ports> ports_;
};
