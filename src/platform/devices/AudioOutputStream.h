#pragma once
// An open output stream on a device (RtAudio) or on the null device. The render callback runs
// on the stream's real-time thread and must not allocate, lock or do I/O.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class AudioOutputStream {
 public:
  // Fills channelCount pointers of frames samples each (non-interleaved).
  using RenderCallback = std::function<void(float* const* channels, uint32_t channelCount, uint32_t frames)>;

  virtual ~AudioOutputStream() = default;
  // Starts or resumes the callbacks; false (with the reason) when the device refuses.
  virtual bool start(std::string* error) = 0;
  // Stops the callbacks; returns once no callback runs any more.
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
  virtual double sampleRate() const = 0;
  virtual uint32_t channelCount() const = 0;
  virtual uint32_t bufferFrames() const = 0;
  // The device's identifier while it is present (none for the null device).
  virtual std::optional<uint32_t> deviceId() const = 0;
  // Seconds between a rendered sample and its sounding at the device, 0 when unknown.
  virtual double latencySeconds() const { return 0; }
};
