/*
 * Opens a capture of the system monitor and hands its blocks, averaged to mono, to onBuffer. A
 * non-null capture_ means the tap is running: start() sets it last and stop() clears it.
 */
#include "analysis/SystemAudioTap.h"

#include <algorithm>

#include "platform/devices/AudioCapture.h"
#include "platform/queues/Log.h"

SystemAudioTap::SystemAudioTap() = default;

SystemAudioTap::~SystemAudioTap() { stop(); }

std::vector<float> SystemAudioTap::monoOf(const float* interleaved, size_t bytes, int channels) {
  const auto count = static_cast<size_t>(std::max(1, channels));
  if (!interleaved || bytes < 4 * count) return {};
  // Bytes that do not fill a whole frame are dropped: 20 bytes of stereo give 20 / 8 = 2 frames.
  const size_t frames = bytes / (4 * count);
  std::vector<float> mono(frames);
  const float scale = 1.0f / static_cast<float>(count);
  for (size_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (size_t c = 0; c < count; ++c) sum += interleaved[i * count + c];
    mono[i] = count == 1 ? sum : sum * scale;
  }
  return mono;
}

std::optional<std::string> SystemAudioTap::start() {
  // Starting a running tap counts as success and leaves the current capture in place.
  if (capture_) return std::nullopt;
  auto capture = AudioCapture::make(
      AudioCapture::Source::systemMonitor, [this](const float* data, size_t frames, int channels, double rate) {
        if (onBuffer) onBuffer(monoOf(data, frames * 4 * static_cast<size_t>(channels), channels), rate);
      });
  std::string detail;
  if (auto status = capture->start(&detail)) {
    if (!detail.empty()) Log::write("TAMBRELIX: SystemAudioTap " + *status + ": " + detail);
    return status;
  }
  sampleRate_ = capture->sampleRate() > 0 ? capture->sampleRate() : 48000;
  // Stored only after a successful start, so a failed attempt leaves capture_ null and start() can
  // be tried again.
  capture_ = std::move(capture);
  return std::nullopt;
}

void SystemAudioTap::stop() {
  if (!capture_) return;
  capture_->stop();
  capture_.reset();
}
