#include "platform/devices/AudioCapture.h"

#include "platform/devices/SoundGate.h"
#include "platform/queues/Log.h"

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

SoundGate::System captureSystemOf(RtAudio::Api api) {
  if (api == RtAudio::UNIX_JACK) return SoundGate::System::jack;
  if (api == RtAudio::LINUX_PULSE) return SoundGate::System::pulse;
  return SoundGate::System::alsa;
}

// The first sound system with devices, in RtAudio's own order of choice; none when no system has
// any. Each is asked behind its gate: one that does not answer in time is passed over.
std::optional<RtAudio::Api> inputApi() {
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  for (auto api : apis) {
    if (api == RtAudio::RTAUDIO_DUMMY) continue;
    auto hasDevices = SoundGate::run<bool>(captureSystemOf(api), [api] {
      try {
        RtAudio probe(api);
        probe.showWarnings(false);
        return probe.getDeviceCount() > 0;
      } catch (const std::exception&) {
        return false;
      }
    });
    if (hasDevices && *hasDevices) return api;
  }
  return std::nullopt;
}

// The open input and the ring its device thread writes. Shared with a gated step, which may still
// run after the capture gave up on it: whoever lets it go last closes the device, before the ring
// goes.
struct InputStream {
  explicit InputStream(RtAudio::Api system) : api(system) {}
  RtAudio::Api api;
  SampleRing ring{1u << 18};
  double rate = 0;
  int channels = 1;
  std::unique_ptr<RtAudio> audio;  // last, so it closes first
};

// A start's outcome: none, or the status and what the system said.
struct InputOpened {
  std::optional<std::string> status;
  std::string detail;
};

int onInputDevice(void*, void* input, unsigned frames, double, RtAudioStreamStatus, void* user) {
  auto* stream = static_cast<InputStream*>(user);
  if (input) stream->ring.write(static_cast<const float*>(input), frames * static_cast<size_t>(stream->channels));
  return 0;
}

// Opens and starts the system's default input. Runs as a gated step.
InputOpened openInput(InputStream& stream) {
  try {
    auto audio = std::make_unique<RtAudio>(stream.api);
    audio->showWarnings(false);
    const unsigned device = audio->getDefaultInputDevice();
    const RtAudio::DeviceInfo info = audio->getDeviceInfo(device);
    if (!info.probed || info.inputChannels == 0) return {"no-input", {}};
    stream.rate = info.preferredSampleRate > 0 ? info.preferredSampleRate
                                               : (info.sampleRates.empty() ? 0 : info.sampleRates.back());
    if (stream.rate <= 0) return {"no-input", {}};
    stream.channels = static_cast<int>(std::min(info.inputChannels, 2u));
    RtAudio::StreamParameters parameters;
    parameters.deviceId = device;
    parameters.nChannels = static_cast<unsigned>(stream.channels);
    unsigned frames = kBlockFrames;
    RtAudio::StreamOptions options;
    options.streamName = "TAMBRELIX key listener";
    // Kept before it opens, so a stream left open by a failure closes with the rest.
    stream.audio = std::move(audio);
    stream.audio->openStream(nullptr, &parameters, RTAUDIO_FLOAT32, static_cast<unsigned>(stream.rate), &frames,
                             &onInputDevice, &stream, &options);
    stream.audio->startStream();
  } catch (const std::exception& error) {
    stream.audio.reset();
    return {"engine-failed", error.what()};
  }
  return {};
}

// Stops and closes the input. Runs as a gated step.
void closeInput(InputStream& stream) {
  if (!stream.audio) return;
  try {
    if (stream.audio->isStreamRunning()) stream.audio->stopStream();
    if (stream.audio->isStreamOpen()) stream.audio->closeStream();
  } catch (const std::exception&) {
  }
  stream.audio.reset();
}

class InputCapture final : public AudioCapture {
 public:
  explicit InputCapture(Consumer consumer) : consumer_(std::move(consumer)) {}
  ~InputCapture() override { stop(); }

  std::optional<std::string> start(std::string* detail) override {
    auto api = inputApi();
    if (!api) return "no-input";
    auto stream = std::make_shared<InputStream>(*api);
    const SoundGate::System system = captureSystemOf(*api);
    auto opened = SoundGate::run<InputOpened>(system, [stream] { return openInput(*stream); });
    if (!opened) {
      if (detail) *detail = std::string(SoundGate::name(system)) + " did not answer";
      return "engine-failed";
    }
    if (opened->status) {
      if (detail && !opened->detail.empty()) *detail = opened->detail;
      return opened->status;
    }
    stream_ = std::move(stream);
    startDelivery();
    return std::nullopt;
  }

  void stop() override {
    stopDelivery();
    if (!stream_) return;
    auto stream = std::move(stream_);
    // A system that does not answer closes it when it does: the step keeps the stream.
    if (!SoundGate::runStep(captureSystemOf(stream->api), [stream] { closeInput(*stream); }))
      Log::writef("TAMBRELIX: the key listener's input is closed once %s answers",
                  SoundGate::name(captureSystemOf(stream->api)));
  }

  double sampleRate() const override { return stream_ ? stream_->rate : 0; }

 private:
  void startDelivery() {
    running_ = true;
    delivery_ = std::thread([this, stream = stream_] {
      const auto channels = static_cast<size_t>(stream->channels);
      std::vector<float> block(kBlockFrames * channels);
      std::unique_lock<std::mutex> lock(mutex_);
      while (running_) {
        wake_.wait_for(lock, std::chrono::milliseconds(10));
        lock.unlock();
        size_t got;
        while ((got = stream->ring.read(block.data(), block.size())) > 0) {
          const size_t frames = got / channels;
          if (frames > 0 && consumer_) consumer_(block.data(), frames, stream->channels, stream->rate);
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
  std::shared_ptr<InputStream> stream_;
  std::thread delivery_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
};

// The monitor's connection, shared with a gated step that may still run after the capture gave up
// on it: whoever lets it go last frees it.
struct MonitorStream {
  pa_simple* connection = nullptr;
  ~MonitorStream() {
    if (connection) pa_simple_free(connection);
  }
};

// The default output's monitor source: a blocking reader thread (not a real-time thread).
class MonitorCapture final : public AudioCapture {
 public:
  explicit MonitorCapture(Consumer consumer) : consumer_(std::move(consumer)) {}
  ~MonitorCapture() override { stop(); }

  std::optional<std::string> start(std::string* detail) override {
    auto stream = std::make_shared<MonitorStream>();
    auto opened = SoundGate::run<std::string>(SoundGate::System::pulse, [stream]() -> std::string {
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
      stream->connection = pa_simple_new(nullptr, "TAMBRELIX", PA_STREAM_RECORD, "@DEFAULT_MONITOR@",
                                         "TAMBRELIX Key Match", &sampleFormat, nullptr, &attributes, &error);
      return stream->connection ? std::string() : std::string(pa_strerror(error));
    });
    if (!opened || !stream->connection) {
      // No sound server, or none with a monitor of its output: the tap could not be made. The
      // system itself has the tap, so this is never "unsupported-os".
      if (detail)
        *detail = opened ? *opened : std::string(SoundGate::name(SoundGate::System::pulse)) + " did not answer";
      return "tap-failed";
    }
    running_ = true;
    try {
      reader_ = std::thread([this, stream] { readLoop(*stream); });
    } catch (const std::exception& failure) {
      if (detail) *detail = failure.what();
      running_ = false;
      release(std::move(stream));
      return "start-failed";
    }
    stream_ = std::move(stream);
    return std::nullopt;
  }

  void stop() override {
    running_ = false;
    if (reader_.joinable()) reader_.join();
    if (stream_) release(std::move(stream_));
  }

  double sampleRate() const override { return rate_; }

 private:
  void readLoop(MonitorStream& stream) {
    std::vector<float> block(kBlockFrames * 2);
    while (running_) {
      int error = 0;
      if (pa_simple_read(stream.connection, block.data(), block.size() * sizeof(float), &error) < 0) break;
      if (consumer_) consumer_(block.data(), kBlockFrames, 2, rate_);
    }
  }

  // Frees the connection behind the gate; a server that does not answer has it freed when it does.
  static void release(std::shared_ptr<MonitorStream> stream) {
    auto close = [stream = std::move(stream)] {
      if (stream->connection) pa_simple_free(stream->connection);
      stream->connection = nullptr;
    };
    if (!SoundGate::runStep(SoundGate::System::pulse, std::move(close)))
      Log::write("TAMBRELIX: the key listener's system audio tap is closed once PulseAudio answers");
  }

  Consumer consumer_;
  std::shared_ptr<MonitorStream> stream_;
  double rate_ = 48000;
  std::atomic<bool> running_{false};
  std::thread reader_;
};

}  // namespace

std::unique_ptr<AudioCapture> AudioCapture::make(Source source, Consumer consumer) {
  if (source == Source::systemMonitor) return std::make_unique<MonitorCapture>(std::move(consumer));
  return std::make_unique<InputCapture>(std::move(consumer));
}
