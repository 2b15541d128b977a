#pragma once
// A MIDI source of our own that other clients can listen to (a virtual output port): the loop
// back of the input tests.
#include "platform/devices/MidiInput.h"

#include <memory>
#include <string>
#include <vector>

class RtMidiOut;

class MidiVirtualSource {
 public:
  ~MidiVirtualSource();
  // None with the reason in *error when the MIDI system has no room for it.
  static std::unique_ptr<MidiVirtualSource> open(const std::string& name, MidiInput::System system, std::string* error);
  bool send(const std::vector<unsigned char>& message);

 private:
  MidiVirtualSource() = default;
  std::unique_ptr<RtMidiOut> port_;
};
