#include "platform/devices/NullOutputStream.h"

#include <chrono>

NullOutputStream::NullOutputStream(double sampleRate, uint32_t channels, uint32_t bufferFrames, RenderCallback render)
    : rate_(sampleRate > 0 ? sampleRate : 48000),
      channels_(channels ? channels : 2),
      frames_(bufferFrames ? bufferFrames : 512),
      render_(std::move(render)),
      buffer_(size_t(channels_) * frames_),
      pointers_(channels_) {
  for (uint32_t c = 0; c < channels_; ++c) pointers_[c] = buffer_.data() + size_t(c) * frames_;
}

NullOutputStream::~NullOutputStream() { stop(); }

bool NullOutputStream::start(std::string*) {
  if (running_.exchange(true)) return true;
  thread_ = std::thread([this] { run(); });
  return true;
}

void NullOutputStream::stop() {
  running_.store(false);
  if (thread_.joinable()) thread_.join();
}

void NullOutputStream::run() {
  using Clock = std::chrono::steady_clock;
  // Deadlines count from the start so the average rate is exact even when a block runs late.
  const auto start = Clock::now();
  uint64_t blocks = 0;
  while (running_.load(std::memory_order_relaxed)) {
    render_(pointers_.data(), channels_, frames_);
    ++blocks;
    auto due = start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(double(blocks * frames_) / rate_));
    std::this_thread::sleep_until(due);
  }
}
