#pragma once
// Everything the computer plays, mixed to mono: the monitor of the default output. Started and
// stopped by the key listener on its device queue, never on the main thread (the sound server is
// asked behind SoundGate); blocks arrive on the capture's delivery thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AudioCapture;

class SystemAudioTap {
 public:
  using OnBuffer = std::function<void(std::vector<float> mono, double sampleRate)>;

  SystemAudioTap();
  ~SystemAudioTap();  // stops, so a dropped tap never keeps capturing

  // None on success, else "tap-failed" (no sound server or no monitor) or "start-failed".
  std::optional<std::string> start();
  void stop();  // safe at any time, more than once
  double sampleRate() const { return sampleRate_; }

  OnBuffer onBuffer;

  // Interleaved 32-bit float bytes of `channels` channels → channel averages; nothing for fewer
  // bytes than one frame.
  static std::vector<float> monoOf(const float* interleaved, size_t bytes, int channels);

 private:
  std::unique_ptr<AudioCapture> capture_;
  double sampleRate_ = 48000;
};
