#pragma once
// The null device: renders blocks of bufferFrames paced by the monotonic clock at the given
// rate, and throws them away. Used when no device opens and by tests.
#include "platform/devices/AudioOutputStream.h"

#include <atomic>
#include <thread>
#include <vector>

class NullOutputStream : public AudioOutputStream {
 public:
  NullOutputStream(double sampleRate, uint32_t channels, uint32_t bufferFrames, RenderCallback render);
  ~NullOutputStream() override;

  bool start(std::string* error) override;
  void stop() override;
  bool isRunning() const override { return running_.load(); }
  double sampleRate() const override { return rate_; }
  uint32_t channelCount() const override { return channels_; }
  uint32_t bufferFrames() const override { return frames_; }
  std::optional<uint32_t> deviceId() const override { return std::nullopt; }

 private:
  void run();

  double rate_;
  uint32_t channels_;
  uint32_t frames_;
  RenderCallback render_;
  std::vector<float> buffer_;
  std::vector<float*> pointers_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};
