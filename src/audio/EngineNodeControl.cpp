#include "audio/EngineNodeControl.h"

#include "audio/DebugOutputCapture.h"
#include "platform/queues/Clock.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"

#include <algorithm>

namespace {

class MainQueueTimer : public PlayerNodeControl::Timer {
 public:
  explicit MainQueueTimer(MainQueue::Handle handle) : handle_(std::move(handle)) {}
  ~MainQueueTimer() override { cancel(); }
  void cancel() override {
    if (handle_) handle_->cancel();
  }

 private:
  MainQueue::Handle handle_;
};

}  // namespace

EngineNodeControl::EngineNodeControl(AudioEngine& engine, const AudioFormat& fileFormat)
    : engine_(engine), chain_(engine, fileFormat) {}

std::unique_ptr<PlayerNodeControl> EngineNodeControl::make(AudioEngine& engine, const AudioFormat& fileFormat) {
  return std::make_unique<EngineNodeControl>(engine, fileFormat);
}

void EngineNodeControl::play() { chain_.playerNode()->play(); }
void EngineNodeControl::pause() { chain_.playerNode()->pause(); }
void EngineNodeControl::stop() { chain_.playerNode()->stop(); }
bool EngineNodeControl::isPlaying() const { return chain_.playerNode()->isPlaying(); }
void EngineNodeControl::setVolume(float volume) { chain_.playerNode()->setVolume(volume); }
float EngineNodeControl::volume() const { return chain_.playerNode()->volume(); }

void EngineNodeControl::scheduleSegment(const AudioFileReader& file, int64_t startFrame, uint32_t frames,
                                        Completion completion) {
  chain_.playerNode()->scheduleSegment(file, startFrame, frames, std::move(completion));
}

void EngineNodeControl::scheduleBuffer(std::shared_ptr<const PcmBuffer> buffer, Completion completion) {
  chain_.playerNode()->scheduleBuffer(std::move(buffer), std::move(completion));
}

std::optional<int64_t> EngineNodeControl::renderedFrames() const {
  const auto& player = chain_.playerNode();
  auto last = player->lastRenderTime();
  if (!last || !last->sampleTimeValid) return std::nullopt;
  auto time = player->playerTime(*last);
  if (!time || !(time->sampleRate > 0)) return std::nullopt;
  return std::max<int64_t>(time->sampleTime, 0);
}

void EngineNodeControl::logRatesIfCapturing(double fileRate) {
  if (!DebugOutputCapture::isEnabled()) return;
  AudioGraph& graph = engine_.sharedEngine();
  auto rate = [](const std::optional<AudioFormat>& format) { return format.value_or(AudioFormat{}).sampleRate; };
  Log::write(DebugOutputCapture::playLine(fileRate, rate(graph.outputFormat(chain_.playerNode())),
                                          rate(graph.outputFormat(graph.mainMixerNode())),
                                          rate(graph.inputFormat(graph.outputNode()))));
}

bool EngineNodeControl::ensureEngineRunning() {
  engine_.ensureEngineRunning();
  return engine_.sharedEngine().isRunning();
}

double EngineNodeControl::hostSeconds() const { return Clock::monotonicSeconds(); }

std::optional<double> EngineNodeControl::deviceSeconds() const {
  AudioGraph& graph = engine_.sharedEngine();
  if (!graph.isRunning()) return std::nullopt;
  const AudioTime rendered = graph.lastOutputRenderTime();
  if (rendered.sampleRate <= 0) return std::nullopt;
  return double(rendered.sampleTime) / rendered.sampleRate;
}

void EngineNodeControl::post(std::function<void()> work) { MainQueue::async(std::move(work)); }

std::unique_ptr<PlayerNodeControl::Timer> EngineNodeControl::startRampTimer(std::function<void()> tick) {
  MainQueue::async(tick);
  return std::make_unique<MainQueueTimer>(MainQueue::repeating(0.001, std::move(tick)));
}
