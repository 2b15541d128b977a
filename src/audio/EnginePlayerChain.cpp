#include "audio/EnginePlayerChain.h"

#include "platform/Clock.h"
#include "platform/Log.h"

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

EnginePlayerChain::EnginePlayerChain(AudioGraph& engine, const AudioFormat& format, const ConnectSource& connect,
                                     bool keepPitchActive)
    : engine_(engine),
      keepPitchActive_(keepPitchActive),
      player_(std::make_shared<PlayerNode>()),
      timePitch_(std::make_shared<TimePitchNode>()),
      normalize_(std::make_shared<EqNode>(0)),
      eq_(std::make_shared<EqNode>(6)) {
  engine_.attach(player_);
  engine_.attach(timePitch_);
  engine_.attach(normalize_);
  engine_.attach(eq_);
  timePitch_->setBypass(!keepPitchActive_);
  timePitch_->setOverlap(32.0f);
  normalize_->setBypass(true);
  eq_->setBypass(true);
  engine_.connect(player_, timePitch_, format);
  engine_.connect(timePitch_, normalize_, format);
  engine_.connect(normalize_, eq_, format);
  auto toInput = [&](const std::shared_ptr<AudioNode>& node, const AudioFormat& f) {
    if (connect) {
      connect(node, engine_, f);
    } else {
      engine_.connect(node, engine_.mainMixerNode(), f);
    }
  };
  if (format.channelCount < 3) {
    toInput(eq_, format);
  } else {
    downmix_ = std::make_shared<MixerNode>();
    engine_.attach(downmix_);
    engine_.connect(eq_, downmix_, format);
    toInput(downmix_, AudioFormat::standard(format.sampleRate, 2));
  }
  ensureEngineRunning();
}

EnginePlayerChain::~EnginePlayerChain() {
  player_->stop();
  engine_.detach(player_);
  engine_.detach(timePitch_);
  engine_.detach(normalize_);
  engine_.detach(eq_);
  if (downmix_) engine_.detach(downmix_);
}

void EnginePlayerChain::scheduleSegment(const AudioFileReader& file, int64_t startFrame, uint32_t frames,
                                        Completion completion) {
  player_->scheduleSegment(file, startFrame, frames, std::move(completion));
}

void EnginePlayerChain::scheduleBuffer(std::shared_ptr<const PcmBuffer> buffer, Completion completion) {
  player_->scheduleBuffer(std::move(buffer), std::move(completion));
}

std::optional<int64_t> EnginePlayerChain::renderedFrames() const {
  auto last = player_->lastRenderTime();
  if (!last || !last->sampleTimeValid) return std::nullopt;
  auto time = player_->playerTime(*last);
  if (!time || !(time->sampleRate > 0)) return std::nullopt;
  return std::max<int64_t>(time->sampleTime, 0);
}

void EnginePlayerChain::setPitch(double cents) {
  timePitch_->setPitch(float(cents));
  timePitch_->setBypass(cents == 0 && !keepPitchActive_);
}

void EnginePlayerChain::setGain(double db) {
  float clamped = std::clamp(float(db), -96.0f, 24.0f);
  normalize_->setGlobalGain(clamped);
  normalize_->setBypass(clamped == 0);
}

void EnginePlayerChain::setEQ(const EQSettings& eq) {
  // The graph's EQ node takes no band settings yet: a flat setting bypasses it, and any other
  // setting is left to the node's own neutral bands.
  eq_->setBypass(eq.isFlat());
}

bool EnginePlayerChain::ensureEngineRunning() {
  if (engine_.isRunning()) return true;
  std::string error;
  if (!engine_.start(&error)) Log::write("TAMBRELIX: EngineAudioPlayer - engine restart failed: " + error);
  return engine_.isRunning();
}

double EnginePlayerChain::outputQuantumSeconds() const {
  uint32_t frames = engine_.deviceBufferFrames();
  auto format = engine_.outputFormat(engine_.outputNode(), 0);
  if (frames == 0 || !format || !(format->sampleRate > 0)) return 0.0107;
  return double(frames) / format->sampleRate;
}

double EnginePlayerChain::hostSeconds() const { return Clock::monotonicSeconds(); }

std::unique_ptr<PlayerNodeControl::Timer> EnginePlayerChain::startRampTimer(std::function<void()> tick) {
  MainQueue::async(tick);
  return std::make_unique<MainQueueTimer>(MainQueue::repeating(0.001, std::move(tick)));
}
