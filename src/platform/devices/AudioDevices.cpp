#include "platform/devices/AudioDevices.h"

#include "platform/devices/JackClientLock.h"
#include "platform/devices/SoundLibraryMessages.h"

#include <rtaudio/RtAudio.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace AudioDevices {
namespace {

struct ApiEntry {
  RtAudio::Api api;
  uint32_t code;
  const char* name;
};

// PipeWire serves PulseAudio clients, so that API comes first.
const ApiEntry kApis[] = {
    {RtAudio::LINUX_PULSE, 1, "pulse"},
    {RtAudio::UNIX_JACK, 2, "jack"},
    {RtAudio::LINUX_ALSA, 3, "alsa"},
};

bool compiled(RtAudio::Api api) {
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  for (auto a : apis)
    if (a == api) return true;
  return false;
}

uint32_t makeId(uint32_t code, unsigned index) { return code * 1024 + index + 1; }

// Each API is asked in its own RtAudio object; RtAudio is not thread-safe, so one at a time.
std::mutex probeMutex;

std::unique_ptr<RtAudio> makeRtAudio(RtAudio::Api api) {
  SoundLibraryMessages::routeToLog();
  try {
    auto audio = std::make_unique<RtAudio>(api);
    audio->showWarnings(false);
    return audio;
  } catch (const std::exception&) {
    return nullptr;
  }
}

class RtAudioOutputStream : public AudioOutputStream {
 public:
  RtAudioOutputStream(std::unique_ptr<RtAudio> audio, uint32_t id, uint32_t channels, RenderCallback render)
      : audio_(std::move(audio)), id_(id), channels_(channels), render_(std::move(render)), pointers_(channels) {}
  ~RtAudioOutputStream() override {
    stop();
    std::optional<JackClientLock> jack;
    if (audio_->getCurrentApi() == RtAudio::UNIX_JACK) jack.emplace();
    try {
      if (audio_->isStreamOpen()) audio_->closeStream();
    } catch (const std::exception&) {
    }
    audio_.reset();
  }

  bool open(const StreamRequest& request, unsigned deviceIndex, unsigned rate, std::string* error) {
    RtAudio::StreamParameters params;
    params.deviceId = deviceIndex;
    params.nChannels = channels_;
    RtAudio::StreamOptions options;
    options.flags = RTAUDIO_NONINTERLEAVED;
    options.streamName = "TAMBRELIX";
    unsigned frames = request.bufferFrames;
    try {
      audio_->openStream(&params, nullptr, RTAUDIO_FLOAT32, rate, &frames, &callback, this, &options);
    } catch (const std::exception& e) {
      if (error) *error = e.what();
      return false;
    }
    if (!audio_->isStreamOpen()) {
      if (error) *error = "the device did not open";
      return false;
    }
    frames_ = frames;
    rate_ = audio_->getStreamSampleRate();
    if (rate_ <= 0) rate_ = rate;
    return true;
  }

  bool start(std::string* error) override {
    try {
      if (!audio_->isStreamRunning()) audio_->startStream();
      return true;
    } catch (const std::exception& e) {
      if (error) *error = e.what();
      return false;
    }
  }
  void stop() override {
    try {
      if (audio_->isStreamOpen() && audio_->isStreamRunning()) audio_->stopStream();
    } catch (const std::exception&) {
    }
  }
  bool isRunning() const override { return audio_->isStreamRunning(); }
  double sampleRate() const override { return rate_; }
  uint32_t channelCount() const override { return channels_; }
  uint32_t bufferFrames() const override { return frames_; }
  std::optional<uint32_t> deviceId() const override { return id_; }
  double latencySeconds() const override {
    try {
      return rate_ > 0 ? double(audio_->getStreamLatency()) / rate_ : 0;
    } catch (const std::exception&) {
      return 0;
    }
  }

 private:
  static int callback(void* output, void*, unsigned frames, double, RtAudioStreamStatus, void* self) {
    auto* stream = static_cast<RtAudioOutputStream*>(self);
    float* base = static_cast<float*>(output);
    for (uint32_t c = 0; c < stream->channels_; ++c) stream->pointers_[c] = base + size_t(c) * frames;
    stream->render_(stream->pointers_.data(), stream->channels_, frames);
    return 0;
  }

  std::unique_ptr<RtAudio> audio_;
  uint32_t id_;
  uint32_t channels_;
  RenderCallback render_;
  std::vector<float*> pointers_;
  uint32_t frames_ = 0;
  double rate_ = 0;
};

}  // namespace

std::vector<AudioDeviceInfo> list() {
  std::lock_guard lock(probeMutex);
  std::vector<AudioDeviceInfo> devices;
  for (const auto& entry : kApis) {
    if (!compiled(entry.api)) continue;
    std::optional<JackClientLock> jack;
    if (entry.api == RtAudio::UNIX_JACK) jack.emplace();
    auto audio = makeRtAudio(entry.api);
    if (!audio) continue;
    unsigned count = 0;
    try {
      count = audio->getDeviceCount();
    } catch (const std::exception&) {
      continue;
    }
    for (unsigned i = 0; i < count; ++i) {
      RtAudio::DeviceInfo info;
      try {
        info = audio->getDeviceInfo(i);
      } catch (const std::exception&) {
        continue;
      }
      if (!info.probed) continue;
      AudioDeviceInfo device;
      device.id = makeId(entry.code, i);
      device.uid = std::string(entry.name) + ":" + info.name;
      device.name = info.name;
      device.outputChannels = info.outputChannels;
      device.isDefaultOutput = info.isDefaultOutput;
      device.sampleRates = std::vector<uint32_t>(info.sampleRates.begin(), info.sampleRates.end());
      device.preferredSampleRate = info.preferredSampleRate;
      devices.push_back(std::move(device));
    }
  }
  return devices;
}

std::optional<uint32_t> defaultOutputId() {
  auto devices = list();
  for (const auto& d : devices)
    if (d.isDefaultOutput && d.outputChannels > 0) return d.id;
  for (const auto& d : devices)
    if (d.outputChannels > 0) return d.id;
  return std::nullopt;
}

std::unique_ptr<AudioOutputStream> openOutput(std::optional<uint32_t> id, const StreamRequest& request,
                                              AudioOutputStream::RenderCallback render, std::string* error) {
  if (!id) id = defaultOutputId();
  if (!id) {
    if (error) *error = "no output device";
    return nullptr;
  }
  uint32_t code = *id / 1024;
  unsigned index = (*id % 1024) - 1;
  const ApiEntry* entry = nullptr;
  for (const auto& e : kApis)
    if (e.code == code) entry = &e;
  if (!entry || *id % 1024 == 0) {
    if (error) *error = "unknown device";
    return nullptr;
  }
  std::lock_guard lock(probeMutex);
  std::optional<JackClientLock> jack;
  if (entry->api == RtAudio::UNIX_JACK) jack.emplace();
  auto audio = makeRtAudio(entry->api);
  if (!audio) {
    if (error) *error = "audio API unavailable";
    return nullptr;
  }
  RtAudio::DeviceInfo info;
  try {
    if (index >= audio->getDeviceCount()) {
      if (error) *error = "device gone";
      return nullptr;
    }
    info = audio->getDeviceInfo(index);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return nullptr;
  }
  if (info.outputChannels == 0) {
    if (error) *error = "not an output device";
    return nullptr;
  }
  unsigned rate = unsigned(request.sampleRate);
  if (rate == 0) rate = info.preferredSampleRate ? info.preferredSampleRate : 48000;
  // JACK runs at the server's rate only.
  if (entry->api == RtAudio::UNIX_JACK && !info.sampleRates.empty()) rate = info.sampleRates.front();
  uint32_t channels = std::min<uint32_t>(request.channels ? request.channels : 2, info.outputChannels);
  auto stream = std::make_unique<RtAudioOutputStream>(std::move(audio), *id, channels, std::move(render));
  if (!stream->open(request, index, rate, error)) return nullptr;
  return stream;
}

}  // namespace AudioDevices
