#include "platform/devices/AudioCapture.h"

#include "platform/devices/JackClientLock.h"
#include "platform/devices/SoundGate.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Single producer (device thread), single consumer (delivery thread); sizes are powers of two.
class SampleRing {
 public:
  explicit SampleRing(size_t capacity) : data_(capacity), mask_(capacity - 1) {}
  // Drops what does not fit rather than blocking the device thread.
  void write(const float* samples, size_t count) {
    const size_t head = head_.load(std::memory_order_relaxed);
    const size_t tail = tail_.load(std::memory_order_acquire);
    const size_t room = data_.size() - (head - tail);
    count = std::min(count, room);
    for (size_t i = 0; i < count; ++i) data_[(head + i) & mask_] = samples[i];
    head_.store(head + count, std::memory_order_release);
  }
  size_t read(float* out, size_t maximum) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    const size_t head = head_.load(std::memory_order_acquire);
    const size_t count = std::min(maximum, head - tail);
    for (size_t i = 0; i < count; ++i) out[i] = data_[(tail + i) & mask_];
    tail_.store(tail + count, std::memory_order_release);
    return count;
  }

 private:
  std::vector<float> data_;
  size_t mask_;
  std::atomic<size_t> head_{0};
  std::atomic<size_t> tail_{0};
};

constexpr unsigned kBlockFrames = 1024;

// The first sound system with devices, in RtAudio's own order of choice; none when no system has
// any. JACK is asked behind its gate: one that does not answer in time is passed over.
std::unique_ptr<RtAudio> makeInputAudio() {
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  for (auto api : apis) {
    if (api == RtAudio::RTAUDIO_DUMMY) continue;
    if (api == RtAudio::UNIX_JACK) {
      auto hasDevices = SoundGate::run<bool>(SoundGate::System::jack, [] {
        try {
          RtAudio probe(RtAudio::UNIX_JACK);
          probe.showWarnings(false);
          return probe.getDeviceCount() > 0;
        } catch (const std::exception&) {
          return false;
        }
      });
      if (!hasDevices || !*hasDevices) continue;
    }
    try {
      std::optional<JackClientLock> jack;
      if (api == RtAudio::UNIX_JACK) jack.emplace();
      auto audio = std::make_unique<RtAudio>(api);
      audio->showWarnings(false);
      if (audio->getDeviceCount() > 0) return audio;
    } catch (const std::exception&) {
    }
  }
  return nullptr;
}

class InputCapture final : public AudioCapture {
 public:
  explicit InputCapture(Consumer consumer) : consumer_(std::move(consumer)) {}
  ~InputCapture() override { stop(); }

  std::optional<std::string> start(std::string* detail) override {
    audio_ = makeInputAudio();
    if (!audio_) return "no-input";
    std::optional<JackClientLock> jack;
    if (audio_->getCurrentApi() == RtAudio::UNIX_JACK) jack.emplace();
    try {
      const unsigned device = audio_->getDefaultInputDevice();
      const RtAudio::DeviceInfo info = audio_->getDeviceInfo(device);
      if (!info.probed || info.inputChannels == 0) return "no-input";
      rate_ = info.preferredSampleRate > 0 ? info.preferredSampleRate
                                           : (info.sampleRates.empty() ? 0 : info.sampleRates.back());
      if (rate_ <= 0) return "no-input";
      channels_ = static_cast<int>(std::min(info.inputChannels, 2u));
      RtAudio::StreamParameters parameters;
      parameters.deviceId = device;
      parameters.nChannels = static_cast<unsigned>(channels_);
      unsigned frames = kBlockFrames;
      RtAudio::StreamOptions options;
      options.streamName = "TAMBRELIX key listener";
      ring_ = std::make_unique<SampleRing>(1u << 18);
      audio_->openStream(nullptr, &parameters, RTAUDIO_FLOAT32, static_cast<unsigned>(rate_), &frames,
                         &InputCapture::onDevice, this, &options);
      audio_->startStream();
    } catch (const std::exception& error) {
      if (detail) *detail = error.what();
      closeStream();
      return "engine-failed";
    }
    startDelivery();
    return std::nullopt;
  }

  void stop() override {
    stopDelivery();
    closeStream();
  }

  double sampleRate() const override { return rate_; }

 private:
  static int onDevice(void*, void* input, unsigned frames, double, RtAudioStreamStatus, void* user) {
    auto* self = static_cast<InputCapture*>(user);
    if (input) self->ring_->write(static_cast<const float*>(input), frames * static_cast<size_t>(self->channels_));
    return 0;
  }

  void closeStream() {
    if (!audio_) return;
    JackClientLock jack;
    try {
      if (audio_->isStreamRunning()) audio_->stopStream();
      if (audio_->isStreamOpen()) audio_->closeStream();
    } catch (const std::exception&) {
    }
    audio_.reset();
  }

  void startDelivery() {
    running_ = true;
    delivery_ = std::thread([this] {
      std::vector<float> block(kBlockFrames * static_cast<size_t>(channels_));
      std::unique_lock<std::mutex> lock(mutex_);
      while (running_) {
        wake_.wait_for(lock, std::chrono::milliseconds(10));
        lock.unlock();
        size_t got;
        while ((got = ring_->read(block.data(), block.size())) > 0) {
          const size_t frames = got / static_cast<size_t>(channels_);
          if (frames > 0 && consumer_) consumer_(block.data(), frames, channels_, rate_);
        }
        lock.lock();
      }
    });
  }

  void stopDelivery() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      running_ = false;
    }
    wake_.notify_all();
    if (delivery_.joinable()) delivery_.join();
  }

  Consumer consumer_;
  std::unique_ptr<RtAudio> audio_;
  std::unique_ptr<SampleRing> ring_;
  double rate_ = 0;
  int channels_ = 1;
  std::thread delivery_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
};

// The default output's monitor source: a blocking reader thread (not a real-time thread).
class MonitorCapture final : public AudioCapture {
 public:
  explicit MonitorCapture(Consumer consumer) : consumer_(std::move(consumer)) {}
  ~MonitorCapture() override { stop(); }

  std::optional<std::string> start(std::string* detail) override {
    pa_sample_spec sampleFormat;
    sampleFormat.format = PA_SAMPLE_FLOAT32LE;
    sampleFormat.rate = 48000;
    sampleFormat.channels = 2;
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = kBlockFrames * 2 * sizeof(float);
    int error = 0;
    stream_ = pa_simple_new(nullptr, "TAMBRELIX", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "TAMBRELIX Key Match",
                            &sampleFormat, nullptr, &attributes, &error);
    if (!stream_) {
      // No sound server, or none with a monitor of its output: the tap could not be made. The
      // system itself has the tap, so this is never "unsupported-os".
      if (detail) *detail = pa_strerror(error);
      return "tap-failed";
    }
    rate_ = sampleFormat.rate;
    running_ = true;
    try {
      reader_ = std::thread([this] { readLoop(); });
    } catch (const std::exception& failure) {
      if (detail) *detail = failure.what();
      running_ = false;
      pa_simple_free(stream_);
      stream_ = nullptr;
      return "start-failed";
    }
    return std::nullopt;
  }

  void stop() override {
    running_ = false;
    if (reader_.joinable()) reader_.join();
    if (stream_) {
      pa_simple_free(stream_);
      stream_ = nullptr;
    }
  }

  double sampleRate() const override { return rate_; }

 private:
  void readLoop() {
    std::vector<float> block(kBlockFrames * 2);
    while (running_) {
      int error = 0;
      if (pa_simple_read(stream_, block.data(), block.size() * sizeof(float), &error) < 0) break;
      if (consumer_) consumer_(block.data(), kBlockFrames, 2, rate_);
    }
  }

  Consumer consumer_;
  pa_simple* stream_ = nullptr;
  double rate_ = 48000;
  std::atomic<bool> running_{false};
  std::thread reader_;
};

}  // namespace

std::unique_ptr<AudioCapture> AudioCapture::make(Source source, Consumer consumer) {
  if (source == Source::systemMonitor) return std::make_unique<MonitorCapture>(std::move(consumer));
  return std::make_unique<InputCapture>(std::move(consumer));
}
