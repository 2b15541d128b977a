#pragma once
// The system's output devices through RtAudio (PulseAudio/PipeWire, JACK, ALSA). A device's
// UID is its API and name ("jack:system"), stable across restarts; its id is valid only while
// the device list does not change.
#include "platform/devices/AudioOutputStream.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AudioDeviceInfo {
  uint32_t id = 0;
  std::string uid;
  std::string name;
  uint32_t outputChannels = 0;
  bool hidden = false;  // no API here hides devices; kept for the listing rules
  bool isDefaultOutput = false;
  std::vector<uint32_t> sampleRates;
  uint32_t preferredSampleRate = 0;
};

namespace AudioDevices {

// Every device of every API in API order (PulseAudio, JACK, ALSA), input-only ones included.
std::vector<AudioDeviceInfo> list();
// The output device to use when none is chosen: the default output of the first API that has one.
std::optional<uint32_t> defaultOutputId();

struct StreamRequest {
  double sampleRate = 0;  // 0: the device's preferred rate
  uint32_t channels = 2;
  uint32_t bufferFrames = 512;
};

// Opens (without starting) an output stream on the device, or the default output when id is
// none. Null (with the reason) when it cannot be opened.
std::unique_ptr<AudioOutputStream> openOutput(std::optional<uint32_t> id, const StreamRequest& request,
                                              AudioOutputStream::RenderCallback render, std::string* error);

}  // namespace AudioDevices
