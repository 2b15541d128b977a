#pragma once
// Audio capture for listening: the default input (microphone) through RtAudio, or the monitor
// of the default output (PulseAudio/PipeWire) for system audio. The device thread only copies
// interleaved samples into a preallocated ring; a delivery thread drains it and hands blocks to
// the consumer, so nothing on the device thread allocates, locks or calls out. start and stop ask
// the sound system behind SoundGate, which may wait for it up to its limit: call them off the main
// thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

class AudioCapture {
 public:
  enum class Source { defaultInput, systemMonitor };
  // Interleaved float frames, on the delivery thread (never the device thread).
  using Consumer = std::function<void(const float* interleaved, size_t frames, int channels, double sampleRate)>;

  static std::unique_ptr<AudioCapture> make(Source source, Consumer consumer);
  virtual ~AudioCapture() = default;

  // None on success, else a status code: default input "no-input" (no device or no channels)
  // or "engine-failed"; system monitor "tap-failed" (no sound server or no monitor) or
  // "start-failed". `detail` receives an error description when there is one.
  virtual std::optional<std::string> start(std::string* detail) = 0;
  // Idempotent; the destructor stops too.
  virtual void stop() = 0;
  virtual double sampleRate() const = 0;
};
