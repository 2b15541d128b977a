#include "platform/devices/AudioDevices.h"

#include "platform/devices/SoundGate.h"
#include "platform/devices/SoundLibraryMessages.h"

#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace AudioDevices {
namespace {

struct ApiEntry {
  RtAudio::Api api;
  uint32_t code;
  const char* name;
  SoundGate::System system;
};

// PipeWire serves PulseAudio clients, so that API comes first.
const ApiEntry kApis[] = {
    {RtAudio::LINUX_PULSE, 1, "pulse", SoundGate::System::pulse},
    {RtAudio::UNIX_JACK, 2, "jack", SoundGate::System::jack},
    {RtAudio::LINUX_ALSA, 3, "alsa", SoundGate::System::alsa},
};

SoundGate::System systemOf(RtAudio::Api api) {
  for (const auto& entry : kApis)
    if (entry.api == api) return entry.system;
  return SoundGate::System::alsa;
}

bool compiled(RtAudio::Api api) {
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  for (auto a : apis)
    if (a == api) return true;
  return false;
}

uint32_t makeId(uint32_t code, unsigned index) { return code * 1024 + index + 1; }

// Each API is asked in its own RtAudio object; RtAudio is not thread-safe, so one step of an API
// at a time. Taken only on the gate's threads: a step stuck in its system holds its own API's
// lock, never a caller.
std::mutex& probeLock(const ApiEntry& entry) {
  static std::mutex locks[std::size(kApis)];
  return locks[&entry - kApis];
}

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

// What the device's thread calls into. It lives as long as a step that may still call it.
struct RenderTarget {
  AudioOutputStream::RenderCallback render;
  std::vector<float*> pointers;
  uint32_t channels = 0;
  // Set as its stream goes: a device its system did not let us stop or close plays silence from
  // then on, and never calls an owner that may be gone.
  std::atomic<bool> detached{false};
  std::atomic<int> inside{0};  // device callbacks running now
};

// Objects a step could not close: freeing them would wait on JACK in the caller, so they
// stay for the run.
void keepForTheRun(std::shared_ptr<RtAudio> audio, std::shared_ptr<RenderTarget> target) {
  static std::mutex lock;
  static std::vector<std::pair<std::shared_ptr<RtAudio>, std::shared_ptr<RenderTarget>>> kept;
  std::lock_guard guard(lock);
  kept.emplace_back(std::move(audio), std::move(target));
}

class RtAudioOutputStream : public AudioOutputStream {
 public:
  RtAudioOutputStream(std::unique_ptr<RtAudio> audio, uint32_t id, uint32_t channels, RenderCallback render)
      : audio_(std::move(audio)),
        target_(std::make_shared<RenderTarget>()),
        system_(systemOf(audio_->getCurrentApi())),
        id_(id),
        channels_(channels) {
    target_->render = std::move(render);
    target_->pointers.resize(channels);
    target_->channels = channels;
  }
  ~RtAudioOutputStream() override {
    target_->detached.store(true);
    // A callback that began before the flag ends within one buffer.
    while (target_->inside.load() != 0) std::this_thread::yield();
    auto close = [audio = audio_] {
      try {
        if (audio->isStreamOpen() && audio->isStreamRunning()) audio->stopStream();
      } catch (const std::exception&) {
      }
      try {
        if (audio->isStreamOpen()) audio->closeStream();
      } catch (const std::exception&) {
      }
    };
    if (!onDevice(close)) keepForTheRun(std::move(audio_), std::move(target_));
  }

  // On the step's thread.
  bool open(const StreamRequest& request, unsigned deviceIndex, unsigned rate, std::string* error) {
    RtAudio::StreamParameters params;
    params.deviceId = deviceIndex;
    params.nChannels = channels_;
    RtAudio::StreamOptions options;
    options.flags = RTAUDIO_NONINTERLEAVED;
    options.streamName = "TAMBRELIX";
    unsigned frames = request.bufferFrames;
    try {
      audio_->openStream(&params, nullptr, RTAUDIO_FLOAT32, rate, &frames, &callback, target_.get(), &options);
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
    // Shared with the step: one that does not come back writes them later.
    auto failure = std::make_shared<std::optional<std::string>>();
    bool answered = onDevice([audio = audio_, failure] {
      try {
        if (!audio->isStreamRunning()) audio->startStream();
      } catch (const std::exception& e) {
        *failure = e.what();
      }
    });
    if (!answered) {
      if (error) *error = std::string(SoundGate::name(system_)) + " did not answer";
      return false;
    }
    if (*failure && error) *error = **failure;
    return !*failure;
  }
  void stop() override {
    // Aborted, not drained: a drain waits for the device to call back once more, and a sound
    // server that stopped calling back would hold the stop (and the engine's end) for ever.
    bool answered = onDevice([audio = audio_] {
      try {
        if (audio->isStreamOpen() && audio->isStreamRunning()) audio->abortStream();
      } catch (const std::exception&) {
      }
    });
    (void)answered;  // a system that does not answer keeps its stream: nothing else to do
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
  static int callback(void* output, void*, unsigned frames, double, RtAudioStreamStatus, void* user) {
    auto* target = static_cast<RenderTarget*>(user);
    float* base = static_cast<float*>(output);
    target->inside.fetch_add(1);
    if (target->detached.load()) {
      std::fill(base, base + size_t(target->channels) * frames, 0.0f);
    } else {
      for (uint32_t c = 0; c < target->channels; ++c) target->pointers[c] = base + size_t(c) * frames;
      target->render(target->pointers.data(), target->channels, frames);
    }
    target->inside.fetch_sub(1);
    return 0;
  }

  // Runs a call on the device behind its system's gate; false when it did not come back there.
  bool onDevice(const std::function<void()>& call) const { return SoundGate::runStep(system_, call); }

  std::shared_ptr<RtAudio> audio_;
  std::shared_ptr<RenderTarget> target_;
  SoundGate::System system_;
  uint32_t id_;
  uint32_t channels_;
  uint32_t frames_ = 0;
  double rate_ = 0;
};

// One API's devices; on its gate's thread.
std::vector<AudioDeviceInfo> listApi(const ApiEntry& entry) {
  std::vector<AudioDeviceInfo> devices;
  std::lock_guard lock(probeLock(entry));
  auto audio = makeRtAudio(entry.api);
  if (!audio) return devices;
  unsigned count = 0;
  try {
    count = audio->getDeviceCount();
  } catch (const std::exception&) {
    return devices;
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
  return devices;
}

struct Opened {
  std::unique_ptr<AudioOutputStream> stream;
  std::string error;
};

// On the API's gate's thread.
Opened openOn(const ApiEntry& entry, uint32_t id, unsigned index, const StreamRequest& request,
              const AudioOutputStream::RenderCallback& render) {
  std::lock_guard lock(probeLock(entry));
  auto audio = makeRtAudio(entry.api);
  if (!audio) return {nullptr, "audio API unavailable"};
  RtAudio::DeviceInfo info;
  try {
    if (index >= audio->getDeviceCount()) return {nullptr, "device gone"};
    info = audio->getDeviceInfo(index);
  } catch (const std::exception& e) {
    return {nullptr, e.what()};
  }
  if (info.outputChannels == 0) return {nullptr, "not an output device"};
  unsigned rate = unsigned(request.sampleRate);
  if (rate == 0) rate = info.preferredSampleRate ? info.preferredSampleRate : 48000;
  // JACK runs at the server's rate only.
  if (entry.api == RtAudio::UNIX_JACK && !info.sampleRates.empty()) rate = info.sampleRates.front();
  uint32_t channels = std::min<uint32_t>(request.channels ? request.channels : 2, info.outputChannels);
  auto stream = std::make_unique<RtAudioOutputStream>(std::move(audio), id, channels, render);
  std::string error;
  if (!stream->open(request, index, rate, &error)) return {nullptr, error};
  return {std::move(stream), ""};
}

}  // namespace

std::vector<AudioDeviceInfo> list() {
  std::vector<AudioDeviceInfo> devices;
  for (const auto& entry : kApis) {
    if (!compiled(entry.api)) continue;
    auto found = SoundGate::run<std::vector<AudioDeviceInfo>>(entry.system, [&entry] { return listApi(entry); });
    if (found)
      devices.insert(devices.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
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
  auto opened = SoundGate::run<Opened>(
      entry->system, [entry, id = *id, index, request, render] { return openOn(*entry, id, index, request, render); });
  if (!opened) opened = Opened{nullptr, std::string(SoundGate::name(entry->system)) + " did not answer"};
  if (!opened->stream && error) *error = opened->error;
  return std::move(opened->stream);
}

}  // namespace AudioDevices
